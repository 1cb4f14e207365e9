# Thin wrapper around CMake:
#   make                  the program and its links (build/vizi, build/unvizi, build/vizicat)
#   make check            the test suites and the replay of the fuzzers' seeds, through CTest
#   make check-sanitize   the same, built with AddressSanitizer and UndefinedBehaviorSanitizer
#   make check-thread     the suites of the parallel engine, built with ThreadSanitizer
#   make install          install what `make` built (PREFIX, DESTDIR); builds nothing
#   make uninstall        remove it again (same PREFIX and DESTDIR)
#   make deb              the Debian package, build-deb/vizi_VERSION_ARCH.deb
#   make bench, make fuzz, make fuzz-ci, make fuzz-gate, make clean
# VIZI_WERROR=ON makes every compiler warning an error (CI sets it).
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
VIZI_WERROR ?= OFF

CONFIGURE = cmake -DCMAKE_RULE_MESSAGES=OFF -DVIZI_WERROR=$(VIZI_WERROR)
# The build directory that `make` and `make check` share.
CONFIGURE_MAIN = $(CONFIGURE) -S . -B "$(BUILD)" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$(PREFIX)"

.PHONY: all check check-sanitize check-thread install uninstall deb bench fuzz fuzz-ci fuzz-gate clean

all:
	@scripts/install-deps build
	@$(CONFIGURE_MAIN) >/dev/null
	@cmake --build "$(BUILD)" -j $(JOBS) -- --no-print-directory
	@echo "built $(BUILD)/vizi, $(BUILD)/unvizi and $(BUILD)/vizicat"

# The test library is checked for first, so that the configuration finds it.
# The build directory then builds the tests too, also for a later `make`.
check:
	@scripts/install-deps check
	@$(CONFIGURE_MAIN) -DVIZI_TESTS=ON >/dev/null
	@cmake --build "$(BUILD)" -j $(JOBS) -- --no-print-directory
	@echo "built $(BUILD)/vizi, $(BUILD)/unvizi and $(BUILD)/vizicat, and the tests"
	cd "$(BUILD)" && ctest --output-on-failure -j $(JOBS)

# The whole test suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
check-sanitize:
	@scripts/install-deps sanitize
	@$(CONFIGURE) -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVIZI_SANITIZE=address,undefined -DVIZI_TESTS=ON >/dev/null
	@cmake --build build-sanitize -j $(JOBS) -- --no-print-directory
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The suites that run several coders at once, signals among them, and those of
# the own encoder's parsing threads, built with
# ThreadSanitizer (build-thread/): a data race or a lock taken in a signal
# handler fails the run. Only those suites are built, to keep it short. One
# test is left out: its SIGTERM comes about when the main thread first waits,
# and ThreadSanitizer sets up its per-thread signal state on that first wait,
# without guarding against a signal meanwhile. A signal that arrives then is
# queued in a second copy that the first then replaces, and is lost: about
# one run in 10 to 80 ends normally (traced with the kernel's signal and
# system-call events; every other build passes it, and the random-interrupt
# tests, which run here, signal -T runs many times).
THREAD_TESTS = parallel_test recursive_test interrupt_test interrupt_random_test \
  interrupt_table_test lzma1_encoder_test encoder_threads_test
check-thread:
	@scripts/install-deps sanitize
	@$(CONFIGURE) -S . -B build-thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIZI_SANITIZE=thread -DVIZI_TESTS=ON >/dev/null
	@cmake --build build-thread -j $(JOBS) --target vizi $(THREAD_TESTS) -- --no-print-directory
	cd build-thread && VIZI_MANY_INTERRUPTS=6 TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -R '^(Parallel|Recursive|Interrupt[A-Za-z]*|KillAtRandom|Signals|SmallBlocks|Lzma1Encoder|EncoderThreads)\.' \
	  -E '^Parallel\.SignalLeavesNoTemporaryFileAndEveryUnfinishedInput$$'

# Installs what `make` built, through CMake's install rules; it never builds,
# and it removes the list of installed files that CMake writes into the build
# (uninstall does not need it), so that `sudo make install` leaves the build
# tree to its owner.
install:
	@test -f "$(BUILD)/cmake_install.cmake" || { echo "nothing built in $(BUILD): run make first" >&2; exit 1; }
	DESTDIR="$(DESTDIR)" cmake --install "$(BUILD)" --prefix "$(PREFIX)"
	@rm -f "$(BUILD)/install_manifest.txt"

uninstall:
	@test -f "$(BUILD)/cmake_install.cmake" || { echo "nothing built in $(BUILD): run make first" >&2; exit 1; }
	DESTDIR="$(DESTDIR)" cmake -DBUILD_DIR="$(BUILD)" -DPREFIX="$(PREFIX)" -P cmake/uninstall.cmake

# The Debian package, built from a copy of the tree in build-deb with the tests
# running during the build.
deb:
	@scripts/install-deps deb
	JOBS=$(JOBS) VIZI_WERROR=$(VIZI_WERROR) scripts/make-deb

# The benchmark: corpus, reference codec loop and vizi, timed in one run; then
# the own LZMA1 decoder against liblzma's (a separate case, bench/engines.sh).
bench:
	@scripts/install-deps bench
	bench/run.sh
	bench/engines.sh

# The decoder fuzzer: `make fuzz` runs until stopped (FUZZ_SECONDS=N bounds it);
# `make fuzz-ci` replays the seeds and runs for a bounded time.
fuzz:
	scripts/fuzz.sh

fuzz-ci:
	scripts/fuzz.sh --ci

# The own encoder's gate: its fuzzer on many processes, plain and sanitized,
# with the executions summed (FUZZ_GATE_PLAIN, FUZZ_GATE_SANITIZED and
# FUZZ_GATE_MINUTES choose; see scripts/fuzz-gate.sh).
fuzz-gate:
	JOBS=$(JOBS) VIZI_WERROR=$(VIZI_WERROR) scripts/fuzz-gate.sh

clean:
	rm -rf "$(BUILD)" build-sanitize build-thread build-fuzz build-fuzz-gate-plain build-fuzz-gate-sanitized build-deb
