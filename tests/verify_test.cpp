// Proof before removal: the stream a compression writes is decoded as it is
// written and compared with the bytes read; only a stream that restores them
// exactly lets the input go. Faults are put where a fault of the encoder or of
// its memory would be, at the encoder's seam (support/fault_taps.cpp): in
// process through the container, and end to end through the test build of the
// program (vizi-faulty), where the message, the status and the files left are
// checked. Each fault is also shown to get through without verification.
#include "codec/lzma_encoder.h"
#include "codec/stream_verifier.h"
#include "lzma/coder_count.h"
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/options.h"
#include "lzma/settings.h"
#include "lzma/verify.h"
#include "support/memory_streams.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using NCompress::NLZMA::CEncoder;
using NCompress::NLZMA::CStreamVerifier;
using NCompress::NLZMA::verdict;
using namespace testing_support;

namespace {

// Sets VIZI_TEST_FAULT for the in-process encodes of one test.
class FaultInProcess {
public:
  explicit FaultInProcess(const std::string &fault) {
    ::setenv("VIZI_TEST_FAULT", fault.c_str(), 1);
  }
  ~FaultInProcess() { ::unsetenv("VIZI_TEST_FAULT"); }
};

// Text, zeros and bytes that do not compress, long enough that the streams
// pass every window of the verifier.
std::string long_input() {
  return sample_text(700000) + std::string(1500000, '\0') + random_bytes(300000, 5);
}

// --- The verifier beside an encoder, over memory streams ---------------------

struct VerifiedRun {
  verdict proof = verdict::unfinished;
  HRESULT coded = E_FAIL;
  std::string stream;     // the raw stream written
  size_t read = 0;        // input bytes the encoder was given
  size_t input_peak = 0;  // the most input bytes the verifier held
  size_t stream_peak = 0;
};

// Encodes `data` at level 7 with the verifier between the encoder and the
// memory streams; `tamper` may put a stream between the encoder and the
// verifier's output side.
VerifiedRun verified_encode(const std::string &data, bool end_marker, MemoryInStream *in,
                            MemoryOutStream *out,
                            const std::function<ISequentialOutStream *(ISequentialOutStream *)>
                                &tamper = nullptr,
                            int level = 7) {
  CMyComPtr<MemoryInStream> hold_in(in);
  CMyComPtr<MemoryOutStream> hold_out(out);
  CEncoder encoder;
  lzma::set_encoder_properties(&encoder, lzma::option_mapping[level], end_marker);
  uint64_t size = end_marker ? lzma::kUnknownSize : data.size();
  if (!end_marker)
    encoder.SetInputSizeHint(size);
  uint8_t properties[5];
  encoder.CodingProperties(properties);
  VerifiedRun run;
  CStreamVerifier verifier;
  EXPECT_EQ(verifier.Start(properties, size), S_OK);
  CMyComPtr<ISequentialInStream> reading = verifier.Recording(in);
  CMyComPtr<ISequentialOutStream> writing = verifier.Forwarding(out);
  CMyComPtr<ISequentialOutStream> tampered = tamper ? tamper(writing) : writing.get();
  run.coded = encoder.Code(reading, tampered, nullptr, nullptr, nullptr);
  run.proof = verifier.Finish();
  run.stream = out->data();
  run.read = in->position();
  run.input_peak = verifier.PeakInputHeld();
  run.stream_peak = verifier.PeakStreamHeld();
  return run;
}

// Changes one byte of what goes through it, or drops everything from a point
// on (reporting it written), or adds bytes after the last Write it is given.
class TamperingOutStream : public ISequentialOutStream {
public:
  enum kind { change, cut };
  TamperingOutStream(ISequentialOutStream *inner, kind what, size_t at)
      : inner_(inner), what_(what), at_(at) {}
  HRESULT Write(const void *data, uint32_t size, uint32_t *processed) override {
    std::string copy(static_cast<const char *>(data), size);
    uint32_t offered = size;
    if (what_ == change && position_ <= at_ && at_ < position_ + size)
      copy[at_ - position_] ^= 1;
    if (what_ == cut)
      offered = position_ >= at_ ? 0 : static_cast<uint32_t>(std::min<size_t>(size, at_ - position_));
    uint32_t put = 0;
    if (offered > 0 && inner_->Write(copy.data(), offered, &put) != S_OK)
      return E_FAIL;
    position_ += size;
    if (processed)
      *processed = size;
    return S_OK;
  }
  HRESULT Close() override { return inner_->Close(); }

private:
  CMyComPtr<ISequentialOutStream> inner_;
  kind what_;
  size_t at_;
  size_t position_ = 0;
};

TEST(StreamVerifier, PassesTheEncodersStreamsAndHoldsLittle) {
  const std::vector<std::string> inputs = {"", "x", sample_text(100000), long_input(),
                                           std::string(20000000, 'z')};
  for (const std::string &data : inputs) {
    for (bool end_marker : {false, true}) {
      SCOPED_TRACE(std::to_string(data.size()) + (end_marker ? " marked" : " sized"));
      auto *in = new MemoryInStream(data);
      VerifiedRun run = verified_encode(data, end_marker, in, new MemoryOutStream);
      EXPECT_EQ(run.coded, S_OK);
      EXPECT_EQ(run.proof, verdict::verified);
      // Past a window by at most one Read or Write, and, while the decoder
      // waits for the stream, by what the encoder read and has not yet
      // written out: about one Read.
      EXPECT_LE(run.input_peak, NCompress::NLZMA::kVerifyInputWindow + 3 * 65536);
      EXPECT_LE(run.stream_peak, NCompress::NLZMA::kVerifyStreamWindow + 65536);
    }
  }
}

// Whatever comes between the encoder and the verifier, reads delivered in
// pieces included, the same verdict.
TEST(StreamVerifier, CatchesAChangedByteAndACutStream) {
  const std::string data = long_input();
  struct Case {
    const char *name;
    TamperingOutStream::kind what;
    size_t at;
  } cases[] = {
      {"first byte changed", TamperingOutStream::change, 0},
      {"a middle byte changed", TamperingOutStream::change, 9000},
      {"cut in the middle", TamperingOutStream::cut, 9000},
      {"cut before the last byte", TamperingOutStream::cut, 0},  // at: the stream's size - 1
  };
  const size_t whole = verified_encode(data, false, new MemoryInStream(data), new MemoryOutStream)
                           .stream.size();
  for (const Case &c : cases) {
    for (bool end_marker : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (end_marker ? ", marked" : ", sized"));
      size_t at = c.at == 0 && c.what == TamperingOutStream::cut ? whole - 1 : c.at;
      auto *in = new MemoryInStream(data);
      in->chunk = 1000;
      VerifiedRun run = verified_encode(data, end_marker, in, new MemoryOutStream,
                                        [&](ISequentialOutStream *out) {
                                          return new TamperingOutStream(out, c.what, at);
                                        });
      EXPECT_NE(run.proof, verdict::verified);
      EXPECT_NE(run.proof, verdict::out_of_memory);
    }
  }
}

// A mismatch found early stops the encoder: its next Read fails.
TEST(StreamVerifier, AMismatchStopsTheEncoderEarly) {
  const std::string data = long_input();
  auto *in = new MemoryInStream(data);
  VerifiedRun run = verified_encode(data, false, in, new MemoryOutStream,
                                    [](ISequentialOutStream *out) {
                                      return new TamperingOutStream(out, TamperingOutStream::change,
                                                                    100);
                                    });
  EXPECT_EQ(run.proof, verdict::mismatch);
  EXPECT_NE(run.coded, S_OK);
  EXPECT_LT(run.read, data.size());
}

// Failures of the streams on either side end the encoder; the verifier then
// never waits for ever, and never says verified.
TEST(StreamVerifier, StreamFailuresEndWithoutAProof) {
  const std::string data = long_input();
  for (size_t fail_at : {size_t{0}, size_t{1}, size_t{70000}, size_t{2000000}}) {
    SCOPED_TRACE(fail_at);
    auto *in = new MemoryInStream(data);
    in->fail_after = fail_at;
    VerifiedRun reading = verified_encode(data, false, in, new MemoryOutStream);
    EXPECT_EQ(reading.coded, kStreamFailure);
    EXPECT_NE(reading.proof, verdict::verified);

    auto *out = new MemoryOutStream;
    out->fail_after = fail_at / 100;
    VerifiedRun writing = verified_encode(data, false, new MemoryInStream(data), out);
    EXPECT_EQ(writing.coded, kStreamFailure);
    EXPECT_NE(writing.proof, verdict::verified);
  }
}

// Like a race: many runs with reads and writes in random pieces, random faults
// at random places, on both sides. None may hang; a run without a fault is
// verified, a run with one is not (a change is put in the first half of the
// stream, which the rest of the stream depends on).
TEST(StreamVerifier, RandomRunsNeverHangAndNeverLie) {
  std::mt19937 random(20);
  for (int run = 0; run < 150; ++run) {
    const size_t size = random() % 3 == 0 ? random() % 2000 : random() % 300000;
    const std::string data = random() % 2 ? sample_text(size) : random_bytes(size, static_cast<unsigned>(random()));
    const bool end_marker = random() % 2 == 0;
    auto *in = new MemoryInStream(data);
    in->chunk = random() % 4 == 0 ? 1 + random() % 5000 : 0;
    auto *out = new MemoryOutStream;
    out->max_write = random() % 4 == 0 ? 1 + random() % 3000 : 0;
    const int fault = static_cast<int>(random() % 5);  // none, change, cut, read fails, write fails
    const size_t at = random();
    if (fault == 3)
      in->fail_after = data.empty() ? 0 : at % data.size();
    if (fault == 4)
      out->fail_after = at % 4000;
    SCOPED_TRACE("run " + std::to_string(run) + " size " + std::to_string(size) + " fault " +
                 std::to_string(fault));
    // The stream's length, for placing a change or a cut inside it.
    const size_t whole = verified_encode(data, end_marker, new MemoryInStream(data),
                                         new MemoryOutStream, nullptr, 1)
                             .stream.size();
    VerifiedRun r = verified_encode(
        data, end_marker, in, out,
        [&](ISequentialOutStream *inner) -> ISequentialOutStream * {
          if (fault == 1)
            return new TamperingOutStream(inner, TamperingOutStream::change, at % (whole / 2 + 1));
          if (fault == 2)
            return new TamperingOutStream(inner, TamperingOutStream::cut, at % whole);
          return inner;
        },
        1);
    if (fault == 0) {
      EXPECT_EQ(r.coded, S_OK);
      EXPECT_EQ(r.proof, verdict::verified);
    } else if (fault == 1 || fault == 2) {
      EXPECT_NE(r.proof, verdict::verified);
    } else if (r.coded != S_OK) {
      EXPECT_NE(r.proof, verdict::verified);
    }
  }
}

// Started and given up without Finish: the thread is joined all the same.
TEST(StreamVerifier, GivenUpWithoutFinishing) {
  uint8_t properties[5] = {0x5D, 0, 0, 1, 0};
  for (int i = 0; i < 50; ++i) {
    CStreamVerifier verifier;
    ASSERT_EQ(verifier.Start(properties, 1000), S_OK);
    CMyComPtr<ISequentialOutStream> out = verifier.Forwarding(new MemoryOutStream);
    uint8_t byte = 0;
    out->Write(&byte, 1, nullptr);
  }
}

// --- Through the container ------------------------------------------------

struct Encoded {
  std::string error;  // empty when encode returned
  std::string out;
  size_t read = 0;
};

Encoded container_encode(const std::string &data, uint64_t size, bool verify) {
  CMyComPtr<MemoryInStream> in(new MemoryInStream(data));
  CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
  Encoded e;
  CEncoder encoder;
  try {
    lzma::encode(&encoder, in.get(), out.get(), lzma::option_mapping[7], size, verify);
  } catch (const lzma::VerificationFailure &f) {
    e.error = "VerificationFailure: " + f.what();
  } catch (const lzma::Exception &f) {
    e.error = f.what();
  }
  e.out = out->data();
  e.read = in->position();
  return e;
}

TEST(VerifiedEncode, SameBytesAsWithout) {
  lzma::reset_settings();
  for (const std::string &data : {std::string(), sample_text(300000), long_input()}) {
    for (uint64_t size : {uint64_t{data.size()}, lzma::kUnknownSize}) {
      Encoded plain = container_encode(data, size, false);
      Encoded verified = container_encode(data, size, true);
      EXPECT_EQ(verified.error, "");
      EXPECT_TRUE(verified.out == plain.out) << data.size();
    }
  }
}

// The faults of the seam: caught with verification, through without it. An
// input that changed size keeps its own message.
TEST(VerifiedEncode, FaultsAtTheSeam) {
  lzma::reset_settings();
  const std::string data = long_input();
  const struct {
    std::string fault;
    uint64_t size;
    std::string verified;
    std::string unverified;
  } cases[] = {
      {"input-byte=0", data.size(), "VerificationFailure: verification failed", ""},
      {"input-byte=2000000", data.size(), "VerificationFailure: verification failed", ""},
      {"stream-byte=5000", data.size(), "VerificationFailure: verification failed", ""},
      {"stream-byte=5000", lzma::kUnknownSize, "VerificationFailure: verification failed", ""},
      {"stream-cut=20000", data.size(), "VerificationFailure: verification failed", ""},
      {"stream-cut=20000", lzma::kUnknownSize, "VerificationFailure: verification failed", ""},
      {"none=0", data.size() + 1, "Input file size changed while encoding",
       "Input file size changed while encoding"},
      {"none=0", data.size() - 1, "Input file size changed while encoding",
       "Input file size changed while encoding"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault + " size " + std::to_string(c.size));
    FaultInProcess fault(c.fault);
    EXPECT_EQ(container_encode(data, c.size, true).error, c.verified);
    EXPECT_EQ(container_encode(data, c.size, false).error, c.unverified);
  }
}

// A failing output keeps its message with verification.
TEST(VerifiedEncode, WriteAndReadFailuresKeepTheirMessages) {
  lzma::reset_settings();
  const std::string data = long_input();
  for (bool verify : {false, true}) {
    CMyComPtr<MemoryInStream> in(new MemoryInStream(data));
    CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
    out->fail_after = 30000;
    CEncoder encoder;
    try {
      lzma::encode(&encoder, in.get(), out.get(), lzma::option_mapping[7], data.size(), verify);
      ADD_FAILURE() << "no failure";
    } catch (const lzma::Exception &e) {
      EXPECT_EQ(e.what(), "Write error while encoding");
    }
    CMyComPtr<MemoryInStream> failing(new MemoryInStream(data));
    failing->fail_after = 200000;
    CMyComPtr<MemoryOutStream> sink(new MemoryOutStream);
    try {
      lzma::encode(&encoder, failing.get(), sink.get(), lzma::option_mapping[7], data.size(),
                   verify);
      ADD_FAILURE() << "no failure";
    } catch (const lzma::Exception &e) {
      EXPECT_EQ(e.what(), "Read error");
    }
  }
}

// --- The settings -------------------------------------------------------------

// Reads a command line as the program does; returns verifying() for it.
bool verifies(const std::vector<std::string> &args) {
  lzma::reset_settings();
  std::vector<std::string> storage = {"vizi"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char *> argv = null_ended(storage);
  std::vector<std::string> names;
  lzma::parse_options(static_cast<int>(storage.size()), argv.data(), names);
  // Filter mode, as the run loop sets it.
  if (names.empty())
    lzma::settings.stdinput = lzma::settings.stdoutput = true;
  bool on = lzma::verifying();
  lzma::reset_settings();
  return on;
}

TEST(VerifySettings, OnWhenTheInputGoesAndAsAsked) {
  const struct {
    std::vector<std::string> args;
    bool on;
  } cases[] = {
      {{"f"}, true},
      {{"-k", "f"}, false},
      {{"-c", "f"}, false},
      {{}, false},
      {{"-d", "f.lzma"}, false},
      {{"-t", "f.lzma"}, false},
      {{"-l", "f.lzma"}, false},
      {{"--verify", "-k", "f"}, true},
      {{"--verify", "-c", "f"}, true},
      {{"--verify"}, true},
      {{"--verify", "-d", "f.lzma"}, false},
      {{"--verify", "-t", "f.lzma"}, false},
      {{"--no-verify", "f"}, false},
      {{"--verify", "--no-verify", "f"}, false},
      {{"--no-verify", "--verify", "-k", "f"}, true},
      {{"--no-verify", "f", "--verify"}, true},
      {{"-z", "--no-verify", "--verify", "--no-verify", "f"}, false},
  };
  for (const auto &c : cases) {
    std::string joined;
    for (const auto &arg : c.args)
      joined += arg + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(verifies(c.args), c.on);
  }
}

// --- Memory and coders --------------------------------------------------------

constexpr uint64_t MiB = 1u << 20;

// The verifier counts in a coder's memory: a decoder with the level's window
// and the two windows of the verifier, about 32 MiB more at level 9 and 1.4
// MiB at level 1; only when the run verifies.
TEST(VerifiedCoders, TheVerifierCountsInTheMemoryOfACoder) {
  for (int level : {1, 7, 9}) {
    SCOPED_TRACE(level);
    lzma::reset_settings();
    lzma::settings.compression_mode = level;
    const uint64_t window = lzma::option_mapping[level].dictionary_size;
    const uint64_t encoder = lzma::encoder_memory();
    const uint64_t verified = lzma::compression_memory();
    EXPECT_GT(verified, encoder + window + MiB);
    EXPECT_LT(verified, encoder + window + 2 * MiB);
    for (auto unverified : {+[] { lzma::settings.keep = true; }, +[] { lzma::settings.stdoutput = true; },
                            +[] { lzma::settings.verification = lzma::VERIFY_NEVER; },
                            +[] { lzma::settings.program_mode = lzma::MODE_DECOMPRESS; }}) {
      lzma::reset_settings();
      lzma::settings.compression_mode = level;
      unverified();
      EXPECT_EQ(lzma::compression_memory(), encoder);
    }
    lzma::reset_settings();
    lzma::settings.compression_mode = level;
    lzma::settings.keep = true;
    lzma::settings.verification = lzma::VERIFY_ALWAYS;
    EXPECT_EQ(lzma::compression_memory(), verified);
  }
  lzma::reset_settings();
}

TEST(VerifiedCoders, FewerCodersFitWithTheVerifier) {
  lzma::reset_settings();
  lzma::settings.compression_mode = 9;
  lzma::settings.threads = 8;
  lzma::settings.memory_limit = 3 * lzma::encoder_memory() + 1;
  EXPECT_EQ(lzma::compression_coders(), 2u);
  lzma::settings.verification = lzma::VERIFY_NEVER;
  EXPECT_EQ(lzma::compression_coders(), 3u);
  lzma::reset_settings();
}

// --- The program ------------------------------------------------------------

RunResult run_faulty(const ScratchDir &dir, const std::vector<std::string> &args,
                     const std::string &fault, const std::string &stdin_data = "") {
  RunOptions options = in_dir(dir);
  options.program = "vizi-faulty";
  options.env["VIZI_TEST_FAULT"] = fault;
  options.stdin_data = stdin_data;
  return run_program(args, options);
}

// What a run left and said.
struct Seen {
  int status;
  std::string err;
  std::map<std::string, std::string> tree;
};

bool operator==(const Seen &a, const Seen &b) {
  return a.status == b.status && a.err == b.err && a.tree == b.tree;
}

void PrintTo(const Seen &s, std::ostream *os) {
  *os << "status " << s.status << ", stderr \"" << s.err << "\", files:";
  for (const auto &entry : s.tree)
    *os << " " << entry.first << " (" << entry.second.size() << " bytes)";
}

// One file compressed in place by the faulty build: with verification the
// output goes and the input stays; without, the damaged output replaces it.
TEST(VerifiedProgram, FaultsCaughtBeforeTheInputGoes) {
  const std::string data = long_input();
  for (const std::string fault :
       {"input-byte=0", "input-byte=1200000", "stream-byte=3000", "stream-cut=30000"}) {
    SCOPED_TRACE(fault);
    {
      ScratchDir dir;
      write_file(dir / "data", data);
      RunResult r = run_faulty(dir, {"data"}, fault);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "vizi: data: verification failed\n");
      EXPECT_EQ(listing(dir.path()), std::set<std::string>{"data"});
      EXPECT_TRUE(read_file(dir / "data") == data) << "input changed";
    }
    {
      ScratchDir dir;
      write_file(dir / "data", data);
      RunResult r = run_faulty(dir, {"--no-verify", "data"}, fault);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(listing(dir.path()), std::set<std::string>{"data.lzma"});
      // What is left does not give the input back.
      RunResult back = run_program({"-dc", dir / "data.lzma"});
      EXPECT_FALSE(back.status == 0 && back.out == data);
    }
  }
}

// When the check is made: by default only when the input goes; --verify and
// --no-verify, the last one winning. A fault that the check catches shows it.
TEST(VerifiedProgram, WhenTheCheckIsMade) {
  const std::string data = long_input();
  const std::string fault = "stream-byte=3000";
  const struct {
    std::vector<std::string> args;
    bool stdin_input;
    bool checked;
    std::string message;  // when checked
  } cases[] = {
      {{"data"}, false, true, "vizi: data: verification failed\n"},
      {{"-k", "data"}, false, false, ""},
      {{"-c", "data"}, false, false, ""},
      {{}, true, false, ""},
      {{"--verify", "-k", "data"}, false, true, "vizi: data: verification failed\n"},
      {{"-c", "--verify", "data"}, false, true, "vizi: data: verification failed\n"},
      {{"--verify"}, true, true, "vizi: verification failed\n"},
      {{"--no-verify", "data"}, false, false, ""},
      {{"--verify", "--no-verify", "data"}, false, false, ""},
      {{"--no-verify", "--verify", "data"}, false, true, "vizi: data: verification failed\n"},
      {{"--no-verify", "--verify", "--no-verify", "-k", "data"}, false, false, ""},
      {{"--veri", "-k", "data"}, false, true, "vizi: data: verification failed\n"},
      {{"--no-v", "data"}, false, false, ""},
  };
  for (const auto &c : cases) {
    std::string joined;
    for (const auto &arg : c.args)
      joined += arg + " ";
    SCOPED_TRACE(joined);
    ScratchDir dir;
    write_file(dir / "data", data);
    RunResult r = run_faulty(dir, c.args, fault, c.stdin_input ? data : "");
    bool keeps = c.stdin_input || std::find(c.args.begin(), c.args.end(), "-k") != c.args.end() ||
                 std::find(c.args.begin(), c.args.end(), "-c") != c.args.end();
    if (c.checked) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.message);
      EXPECT_EQ(listing(dir.path()), std::set<std::string>{"data"});
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      std::set<std::string> left = {"data"};
      if (!keeps)
        left = {"data.lzma"};
      else if (!c.stdin_input && std::find(c.args.begin(), c.args.end(), "-c") == c.args.end())
        left.insert("data.lzma");
      EXPECT_EQ(listing(dir.path()), left);
    }
    if (exists(dir / "data")) {
      EXPECT_TRUE(read_file(dir / "data") == data) << "input changed";
    }
  }
}

// Decompressing and testing have nothing to compare with: --verify changes
// nothing there.
TEST(VerifiedProgram, DecompressionIsNotVerified) {
  ScratchDir dir;
  const std::string data = sample_text(200000);
  write_file(dir / "data.lzma", compress_named(data));
  RunOptions options = in_dir(dir);
  EXPECT_EQ(run_program({"--verify", "-t", "data.lzma"}, options).status, 0);
  RunResult r = run_program({"--verify", "-d", "data.lzma"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir / "data") == data);
}

// -T 4 leaves what -T 1 leaves when one input in the middle fails its check:
// the earlier ones replaced, the run ended there, the later ones untouched.
TEST(VerifiedProgram, SeveralCodersAsOne) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 8; ++i)
    files["f" + std::to_string(i)] = sample_text(20000 + 1000 * i);
  files["f3"] = long_input();  // the one long enough for the fault
  for (const std::string fault : {"stream-byte=100000", "input-byte=1000000", "none=0"}) {
    SCOPED_TRACE(fault);
    Seen seen[2];
    const char *threads[2] = {"-T1", "-T4"};
    for (int run = 0; run < 2; ++run) {
      ScratchDir dir;
      std::vector<std::string> args = {threads[run], "-v"};
      for (const auto &file : files) {
        write_file(dir / file.first, file.second);
        args.push_back(file.first);
      }
      RunResult r = run_faulty(dir, args, fault);
      seen[run] = {r.status, r.err, tree_of(dir.path())};
    }
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[0].status, fault == "none=0" ? 0 : 1);
    if (fault != "none=0") {
      EXPECT_NE(seen[0].err.find("vizi: f3: verification failed\n"), std::string::npos)
          << seen[0].err;
      EXPECT_EQ(seen[0].tree.count("f3"), 1u);
      EXPECT_EQ(seen[0].tree.count("f3.lzma"), 0u);
    }
  }
}

// A small input's check may end on another thread while the next inputs are
// coded: a failure found there still ends the run where -T 4 ends it, the
// inputs after it untouched and none of their outputs left.
TEST(VerifiedProgram, ACheckEndedLaterStopsTheRunThere) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 12; ++i)
    files["f" + std::string(1, static_cast<char>('a' + i))] = sample_text(2000 + 500 * i);
  files["fd"] = random_bytes(60000, 5);  // the only stream long enough for the fault
  Seen seen[2];
  const char *threads[2] = {"-T1", "-T4"};
  for (int run = 0; run < 2; ++run) {
    ScratchDir dir;
    std::vector<std::string> args = {threads[run], "-v", "-1"};
    for (const auto &file : files) {
      write_file(dir / file.first, file.second);
      args.push_back(file.first);
    }
    RunResult r = run_faulty(dir, args, "stream-byte=40000");
    seen[run] = {r.status, r.err, tree_of(dir.path())};
  }
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[0].status, 1);
  EXPECT_NE(seen[0].err.find("vizi: fd: verification failed\n"), std::string::npos) << seen[0].err;
  for (const auto &file : files) {
    const bool before = file.first < "fd";
    EXPECT_EQ(seen[0].tree.count(file.first), before ? 0u : 1u) << file.first;
    EXPECT_EQ(seen[0].tree.count(file.first + ".lzma"), before ? 1u : 0u) << file.first;
  }
}

// With -T 4 each coder has its verifier beside it: the main thread, four
// workers and four decoders, never more; without verification, five. (The
// run is ended by SIGKILL once that is seen.)
TEST(VerifiedProgram, EachCoderHasOneVerifier) {
  for (const bool verify : {true, false}) {
    SCOPED_TRACE(verify ? "verified" : "not verified");
    ScratchDir dir;
    std::vector<std::string> args = {"-9", "-T4", verify ? "--verify" : "--no-verify"};
    for (int i = 0; i < 6; ++i) {
      std::string name = "r" + std::to_string(i);
      write_file(dir / name, random_bytes(6u << 20, static_cast<unsigned>(i)));
      args.push_back(name);
    }
    const size_t expected = verify ? 9 : 5;
    size_t most = 0;
    bool seen = false;
    RunOptions options = in_dir(dir);
    options.while_running = [&](pid_t pid) {
      const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
      seen = wait_for([&] {
        size_t now = listing(tasks).size();
        most = std::max(most, now);
        return now == expected;
      });
      // SIGKILL: what a signal leaves is for the interrupt tests, and this
      // one ends the run at once whatever the threads are doing.
      ::kill(pid, SIGKILL);
    };
    RunResult r = run_program(args, options);
    EXPECT_TRUE(seen) << "threads seen at most: " << most;
    EXPECT_LE(most, expected);
    EXPECT_EQ(r.signal, SIGKILL);
  }
}

} // namespace
