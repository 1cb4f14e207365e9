# Thin wrapper around CMake: `make`, `make check`, `make install`, `make bench`.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build

.PHONY: all deps check check-sanitize install uninstall bench fuzz fuzz-ci clean

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Installs what the build needs when something is missing (or says how).
deps:
	@scripts/install-deps

check: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole test suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
check-sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVIZI_SANITIZE=address,undefined >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

BINDIR = $(DESTDIR)$(PREFIX)/bin
MAN1DIR = $(DESTDIR)$(PREFIX)/share/man/man1
COMPLETIONDIR = $(DESTDIR)$(PREFIX)/share/bash-completion/completions
LINKS = unvizi vizicat

install: all
	install -d $(BINDIR) $(MAN1DIR) $(COMPLETIONDIR)
	install -m 755 $(BUILD)/vizi $(BINDIR)/vizi
	for n in $(LINKS); do ln -sf vizi $(BINDIR)/$$n; done
	install -m 644 doc/vizi.1 $(MAN1DIR)/vizi.1
	for n in $(LINKS); do ln -sf vizi.1 $(MAN1DIR)/$$n.1; done
	install -m 644 completion/vizi.bash $(COMPLETIONDIR)/vizi
	for n in $(LINKS); do ln -sf vizi $(COMPLETIONDIR)/$$n; done

uninstall:
	rm -f $(BINDIR)/vizi $(MAN1DIR)/vizi.1 $(COMPLETIONDIR)/vizi
	for n in $(LINKS); do rm -f $(BINDIR)/$$n $(MAN1DIR)/$$n.1 $(COMPLETIONDIR)/$$n; done

# The benchmark: corpus, reference codec loop and vizi, timed in one run; then
# the own LZMA1 decoder against liblzma's (a separate case, bench/engines.sh).
bench: deps
	bench/run.sh
	bench/engines.sh

# The decoder fuzzer: `make fuzz` runs until stopped (FUZZ_SECONDS=N bounds it);
# `make fuzz-ci` replays the seeds and runs for a bounded time.
fuzz:
	scripts/fuzz.sh

fuzz-ci:
	scripts/fuzz.sh --ci

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz
