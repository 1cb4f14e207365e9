// Damaged and hostile compressed files: truncated at every byte, single bytes
// changed everywhere, headers that name a huge window or a size the data does
// not have. Each must end with a clear message (or, where the damage happens to
// leave a decodable stream, with success), never with a crash, a hang or memory
// beyond what the header's window justifies.
//
// The exhaustive loops run in process over memory streams; a representative
// subset runs the program end to end, where the message, the exit status, the
// removal of the partial output and the peak memory are checked.
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "support/lzma_files.h"
#include "support/memory_streams.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Outcome {
  bool ok = false;
  std::string message;  // empty when ok
  std::string out;      // what reached the output stream
};

Outcome decode_in_process(const std::string &file) {
  CMyComPtr<ISequentialInStream> in(new MemoryInStream(file));
  auto *sink = new MemoryOutStream;
  CMyComPtr<ISequentialOutStream> out(sink);
  NCompress::NLZMA::CDecoder decoder;
  Outcome result;
  try {
    lzma::decode(&decoder, in, out);
    result.ok = true;
  } catch (const lzma::Exception &e) {
    result.message = e.what();
  }
  result.out = sink->data();
  return result;
}

uint64_t window_of(const std::string &file) {
  uint64_t size = 0;
  for (int i = 0; i < 4; ++i)
    size |= static_cast<uint64_t>(static_cast<unsigned char>(file[1 + i])) << (8 * i);
  return std::max<uint64_t>(size, 4096);
}

bool starts_with(const std::string &text, const std::string &prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

const std::string &plain() {
  static const std::string text = sample_text(3000);
  return text;
}

// The two forms vizi writes: a named file's (stored size, no end marker) and
// standard input's (size not given, end marker); at the default level (8 MiB
// window) for the runs of the program, and with a 64 KiB window for the loops
// in process, which then allocate less for each of their many decoders.
std::string marker_form(const std::vector<std::string> &flags) {
  RunOptions options;
  options.stdin_data = plain();
  return run_program(flags, options).out;
}

const std::string &sized_file() {
  static const std::string file = compress_named(plain());
  return file;
}

const std::string &marker_file() {
  static const std::string file = marker_form({});
  return file;
}

const std::string &small_sized_file() {
  static const std::string file = compress_named(plain(), {"-D", "16"});
  return file;
}

const std::string &small_marker_file() {
  static const std::string file = marker_form({"-D", "16"});
  return file;
}

std::string with_header(const std::string &file, const std::string &header) {
  return header + file.substr(header.size());
}

// The child starts as a copy of this process, and its peak memory counts that
// copy; memory this process freed (the in-process decoders' windows) is handed
// back first, so that the figure is the program's own.
RunResult run_program_small(const std::vector<std::string> &args, const RunOptions &options) {
  ::malloc_trim(0);
  return run_program(args, options);
}

// Decompresses `file` as a named input end to end and checks that the program
// does what the in-process decoder says it must: the same message with status 1,
// nothing left but the input; or success with the decoded data. The peak
// memory stays within the window (the part of it the output can fill) and a
// fixed allowance for buffers, code and libraries.
void check_end_to_end(const std::string &file, const std::string &label,
                      const Outcome &expected) {
  SCOPED_TRACE(label);
  ScratchDir dir;
  write_file(dir / "input.lzma", file);
  RunResult r = run_program_small({"-d", "input.lzma"}, in_dir(dir));
  ASSERT_EQ(r.signal, 0) << "killed by a signal";
  if (expected.ok) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"input"});
    EXPECT_TRUE(read_file(dir / "input") == expected.out) << "output differs";
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vizi: " + expected.message + "\n");
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"input.lzma"});
    EXPECT_TRUE(read_file(dir / "input.lzma") == file) << "input changed";
  }
  if (file.size() >= 5 && !kSanitized) {
    uint64_t touched = std::min<uint64_t>(window_of(file), expected.out.size() + (1u << 20));
    long bound_kib = static_cast<long>(touched / 1024) + 16 * 1024;
    EXPECT_LT(r.max_rss_kib, bound_kib) << "window " << window_of(file);
  }
}

void check_end_to_end(const std::string &file, const std::string &label) {
  check_end_to_end(file, label, decode_in_process(file));
}

Outcome failure(const std::string &message) {
  Outcome o;
  o.message = message;
  return o;
}

Outcome success(const std::string &out) {
  Outcome o;
  o.ok = true;
  o.out = out;
  return o;
}

TEST(Truncated, EveryLengthFailsCleanlyOrDecodesCompletely) {
  for (const std::string *file : {&small_sized_file(), &small_marker_file()}) {
    SCOPED_TRACE(file == &small_sized_file() ? "sized" : "end marker");
    for (size_t length = 0; length < file->size(); ++length) {
      SCOPED_TRACE("length " + std::to_string(length));
      Outcome o = decode_in_process(file->substr(0, length));
      if (length < 13) {
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.message, "Read error");
        EXPECT_EQ(o.out, "");
        continue;
      }
      // A stream must end exactly: every cut is a failure.
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.message, "Decoder error");
      EXPECT_TRUE(starts_with(plain(), o.out)) << "wrong bytes before the failure";
    }
  }
}

TEST(Truncated, EndToEnd) {
  const std::string &file = sized_file();
  for (size_t length : {size_t{0}, size_t{4}, size_t{5}, size_t{12}, size_t{13}, size_t{14},
                        file.size() / 2, file.size() - 5, file.size() - 1})
    check_end_to_end(file.substr(0, length), "length " + std::to_string(length));
  const std::string &marked = marker_file();
  for (size_t length : {size_t{13}, marked.size() / 2, marked.size() - 1})
    check_end_to_end(marked.substr(0, length), "end marker, length " + std::to_string(length));
}

// XOR masks: the lowest bit and the highest. The highest bit of the top
// dictionary byte names a 2 GiB window; that case runs end to end.
const unsigned char kMasks[] = {0x01, 0x80};

TEST(Flipped, EveryPositionFailsCleanlyOrDecodes) {
  for (const std::string *file : {&small_sized_file(), &small_marker_file()}) {
    bool sized = file == &small_sized_file();
    SCOPED_TRACE(sized ? "sized" : "end marker");
    for (size_t position = 0; position < file->size(); ++position) {
      for (unsigned char mask : kMasks) {
        if (position == 4 && mask == 0x80)
          continue;
        SCOPED_TRACE("position " + std::to_string(position) + " mask " + std::to_string(mask));
        std::string damaged = *file;
        damaged[position] = static_cast<char>(damaged[position] ^ mask);
        Outcome o = decode_in_process(damaged);
        uint64_t limit = stored_size_at(damaged);
        EXPECT_LE(o.out.size(), limit);
        if (!o.ok) {
          if (position == 0)
            EXPECT_TRUE(o.message == "SetDecoderProperties() error" ||
                        o.message == "Decoder error")
                << o.message;
          else
            EXPECT_EQ(o.message, "Decoder error");
        }
        if (position >= 1 && position <= 4) {
          // Any window of 4 KiB or more holds the whole text.
          EXPECT_TRUE(o.ok) << o.message;
          EXPECT_TRUE(o.out == plain()) << "output differs";
        } else if (position >= 5 && position <= 12) {
          // Any other stored size: the stream does not end there.
          EXPECT_FALSE(o.ok);
          EXPECT_TRUE(starts_with(plain(), o.out)) << "output differs";
        }
      }
    }
  }
}

TEST(Flipped, PropertiesByteBeyondTheLibrary) {
  // 0x5D ^ 0x80 = 221: pb 4, lp 4, lc 5. The own decoder takes it, and the
  // stream, coded with other contexts, does not decode under these.
  std::string damaged = sized_file();
  damaged[0] = static_cast<char>(0xDD);
  EXPECT_EQ(decode_in_process(damaged).message, "Decoder error");
  check_end_to_end(damaged, "lc 5 lp 4 pb 4");
}

TEST(Flipped, EndToEnd) {
  const std::string &file = sized_file();
  struct Flip {
    size_t position;
    unsigned char mask;
  };
  std::vector<Flip> flips = {{0, 0x01}, {0, 0x80}, {4, 0x80}, {6, 0x01}, {12, 0x80},
                             {13, 0x01}, {14, 0x80}, {20, 0x01}, {file.size() / 2, 0x80},
                             {file.size() - 1, 0x01}};
  for (const Flip &f : flips) {
    std::string damaged = file;
    damaged[f.position] = static_cast<char>(damaged[f.position] ^ f.mask);
    check_end_to_end(damaged, "position " + std::to_string(f.position) + " mask " +
                                  std::to_string(f.mask));
  }
}

// A 4 GiB dictionary (FF FF FF FF) and no size: the window is reserved at that
// size, but only what is written is ever touched. The outcomes are given here
// rather than found in process, to keep that reservation out of this process.
const std::string kHugeHeader = std::string("\x5D\xFF\xFF\xFF\xFF", 5) + std::string(8, '\xFF');

TEST(HugeWindow, NoStream) {
  check_end_to_end(kHugeHeader, "header only", failure("Decoder error"));
  check_end_to_end(kHugeHeader + random_bytes(4096, 5), "noise after the header",
                   failure("Decoder error"));
}

TEST(HugeWindow, IntactAndDamagedStreams) {
  std::string intact = with_header(marker_file(), kHugeHeader);
  check_end_to_end(intact, "intact stream", success(plain()));
  check_end_to_end(intact.substr(0, intact.size() - 3), "truncated stream",
                   failure("Decoder error"));
  // A stream without end marker never ends where the size is not given.
  check_end_to_end(with_header(sized_file(), kHugeHeader), "stream without end marker",
                   failure("Decoder error"));
}

TEST(StoredSizeTooLarge, FailsAfterTheData) {
  const std::string &file = sized_file();
  for (uint64_t size : {uint64_t{plain().size() + 1}, uint64_t{1} << 40, UINT64_MAX - 1}) {
    std::string damaged = with_header(file, file.substr(0, 5) + size_field(size));
    Outcome o = decode_in_process(damaged);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, "Decoder error");
    EXPECT_TRUE(starts_with(o.out, plain())) << "the data before the failure differs";
    check_end_to_end(damaged, "stored size " + std::to_string(size));
  }
}

TEST(StoredSizeTooLarge, EndMarkerComesFirst) {
  const std::string &marked = marker_file();
  std::string sized = with_header(marked, marked.substr(0, 5) + size_field(1u << 30));
  Outcome o = decode_in_process(sized);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Decoder error");
  EXPECT_TRUE(o.out == plain());
  check_end_to_end(sized, "end marker before the stored size");
}

// A small file that expands far beyond its window and claims still more: the
// memory follows the window, not the output, and the output is removed.
TEST(StoredSizeTooLarge, LongOutputStaysWithinTheWindow) {
  std::string file = compress_named(std::string(24u << 20, '\0'), {"-1"});  // 64 KiB window
  ASSERT_LT(file.size(), 16384u);
  std::string damaged = with_header(file, file.substr(0, 5) + size_field(uint64_t{1} << 40));
  ScratchDir dir;
  write_file(dir / "input.lzma", damaged);
  RunResult r = run_program_small({"-d", "input.lzma"}, in_dir(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: Decoder error\n");
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"input.lzma"});
  if (!kSanitized) {
    EXPECT_LT(r.max_rss_kib, 16 * 1024);
  }
}

} // namespace
