#include "lzma/list.h"

#include "codec/counting_streams.h"
#include "codec/decoder_engine.h"
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/file_access.h"
#include "lzma/messages.h"
#include "lzma/named_file.h"
#include "lzma/naming.h"
#include "lzma/settings.h"
#include "lzma/status.h"
#include "lzma/walk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace lzma {
namespace {

constexpr uint32_t kHeaderSize = 13;
constexpr const char *kNoMemory = "Cannot allocate memory";

// Writes the invocation name, ": ", the file's name as shown, ": ", why and a
// newline to standard error (the run-level route of messages.h).
void say_about(const std::string &shown, const std::string &why) {
  complain_for_run(shown + ": " + why);
}

// One row of the table.
struct listed_file {
  uint64_t compressed = 0;
  uint64_t uncompressed = kUnknownSize;  // the stored size, or with -v the decoded one
  uint8_t properties = 0;                // of the first stream
  uint32_t dictionary = 0;               // of the first stream
  uint64_t streams = 0;                  // with -v
  uint64_t stream_bytes = 0;             // with -v: what the streams take, headers included
  bool intact = true;                    // with -v: every stream decoded
};

// Reads whatever is left of in; the number of bytes. Throws "Read error".
uint64_t count_rest(ISequentialInStream *in) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[1 << 16]);
  uint64_t total = 0;
  while (uint32_t got = read_up_to(in, buffer.get(), 1 << 16))
    total += got;
  return total;
}

// The first header into the row. Throws Exception("not in .lzma format") for
// fewer than 13 bytes or a header that no encoder writes; with -v, which
// decodes the file as -t does, for one whose properties the decoder refuses.
void read_header(ISequentialInStream *in, uint8_t *header, listed_file &file) {
  NCompress::NLZMA::lzma1_properties properties;
  if (read_up_to(in, header, kHeaderSize) != kHeaderSize ||
      !(plausible_header(header) ||
        (settings.verbosity >= 1 && NCompress::NLZMA::read_lzma1_properties(header, &properties))))
    throw Exception("not in .lzma format");
  file.properties = header[0];
  file.dictionary = little_endian_32(header + 1);
  file.uncompressed = little_endian_64(header + 5);
}

// Decodes every stream of the file whose first header was read from source,
// as -t does, and puts the real sizes into the row. The decoder's message on
// a failure, empty when every stream decoded. A window that cannot be had
// says nothing of the file: throws Exception("Cannot allocate memory"), as
// -t fails.
std::string decode_all(CMyComPtr<ISequentialInStream> source, const uint8_t *header,
                       listed_file &file) {
  CMyComPtr<CReplayInStream> whole(new CReplayInStream(source));
  if (!whole->Replay(header, kHeaderSize))
    throw Exception(kNoMemory);
  try {
    auto decoder = std::make_unique<NCompress::NLZMA::CDecoder>();
    const decode_summary summary = decode(decoder.get(), whole.get(), new CDiscardOutStream);
    file.streams = summary.streams;
    file.stream_bytes = summary.in_bytes;
    file.uncompressed = summary.out_bytes;
    return "";
  } catch (const std::bad_alloc &) {
    throw Exception(kNoMemory);
  } catch (const Exception &e) {
    if (std::string(e.what()) == kNoMemory)
      throw;
    return e.what();
  }
}

// An input open for listing: its stream and what fstat says of it.
struct opened_input {
  CMyComPtr<ISequentialInStream> in;
  struct stat st = {};
};

// Reads the open descriptor fd through input, which then owns it, and puts
// what fstat says of it there. Throws Exception with the system's reason.
void attach(int fd, opened_input &input) {
  auto *stream = new CInFileStream;
  stream->Attach(fd);
  input.in = stream;
  if (::fstat(fd, &input.st) != 0)
    throw Exception(std::strerror(errno));
}

// Opens an operand read-only by its name, a link followed as the user named
// it (standard input for an empty name, which may be anything readable).
// Returns why it is skipped instead (in the other modes' words), or null when
// `input` holds it. Throws Exception with the system's reason, also for a
// directory.
const char *open_operand(const std::string &name, opened_input &input) {
  if (name.empty()) {
    input.in = new CStdInFileStream;
    if (::fstat(0, &input.st) != 0)
      throw Exception(std::strerror(errno));
    return nullptr;
  }
  // Looked at before the open, which has effects on some devices, and again
  // on what was opened, which must be that file: a FIFO or device is never
  // waited on or read to no end.
  struct stat seen;
  if (::stat(name.c_str(), &seen) != 0)
    throw Exception(std::strerror(errno));
  if (S_ISDIR(seen.st_mode))
    throw Exception(std::strerror(EISDIR));
  if (!S_ISREG(seen.st_mode))
    return refusal_for(0);
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw Exception(std::strerror(errno));
  attach(fd, input);
  return is_regular_file_seen(fd, seen) ? nullptr : refusal_for(0);
}

// Opens a file found by walking a directory, through the handle of the
// directory it was found in and never through a link, as the other modes
// do. Returns why it is skipped instead (in their words), or null when
// `input` holds it. Throws Exception with the system's reason when a regular
// file cannot be opened.
const char *open_walked(const input_entry &entry, opened_input &input) {
  errno = 0;
  const directory_ref directory = open_entry_directory(entry);
  const int error = directory ? 0 : errno;
  // A directory that cannot be had for want of descriptors is no missing file.
  if (!descriptor_shortage(error).empty())
    throw Exception(std::strerror(error));
  const std::string base = base_of(entry.name);
  struct stat seen;
  if (!directory || !get_file_status(directory->fd, base, seen))
    seen.st_mode = 0;
  if (const char *why = refusal_for(seen.st_mode))
    return why;
  // Without blocking, and only the file just seen: a FIFO or another file
  // put in its place meanwhile is refused rather than waited on or read.
  const int fd = ::openat(directory->fd, base.c_str(),
                          O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP)
    return refusal_for(S_IFLNK);
  if (fd < 0)
    throw Exception(std::strerror(errno));
  attach(fd, input);
  return is_regular_file_seen(fd, seen) ? nullptr : refusal_for(0);
}

// Opens the entry for listing. Returns false when it is skipped as the walk's
// rules say (a directory that could not be read, a link, not a regular file),
// its message written. Throws Exception as open_operand and open_walked do.
bool open_entry(const input_entry &entry, const std::string &shown, opened_input &input) {
  if (report_walk_error(entry))
    return false;
  const char *why = entry.walked ? open_walked(entry, input) : open_operand(entry.name, input);
  if (why != nullptr)
    say_about(shown, why);
  return why == nullptr;
}

// Lists an opened input. Throws Exception with the reason it cannot be
// listed at all; a file that does not decode with -v is listed damaged, its
// message written first, unless its header is none that an encoder writes:
// that is no .lzma file.
listed_file examine(opened_input &input, const std::string &shown) {
  CMyComPtr<CCountingInStream> counted(new CCountingInStream(input.in));
  listed_file file;
  uint8_t header[kHeaderSize];
  read_header(counted, header, file);
  if (settings.verbosity >= 1) {
    const std::string failure = decode_all(counted.get(), header, file);
    if (!failure.empty() && !plausible_header(header))
      throw Exception("not in .lzma format");
    if (!failure.empty()) {
      say_about(shown, failure);
      file.intact = false;
    }
  }
  // A regular file's size is known without reading it; anything else is read
  // to its end.
  if (S_ISREG(input.st.st_mode))
    file.compressed = static_cast<uint64_t>(input.st.st_size);
  else
    file.compressed = counted->count() + count_rest(counted);
  return file;
}

std::string size_cell(const listed_file &file) {
  if (!file.intact)
    return "-";
  return file.uncompressed == kUnknownSize ? "unknown" : std::to_string(file.uncompressed);
}

// With -v the space saved by the streams alone, so that padding or anything
// else after the last stream does not count against them; without, where the
// streams' end is not known, by the whole file.
std::string ratio_cell(const listed_file &file) {
  if (!file.intact || file.uncompressed == kUnknownSize)
    return "-";
  return ratio_text(settings.verbosity >= 1 ? file.stream_bytes : file.compressed,
                    file.uncompressed);
}

// The bytes after the last stream, which decoding ignores: known with -v only.
uint64_t trailing_bytes(const listed_file &file) {
  if (settings.verbosity < 1 || !file.intact || file.compressed <= file.stream_bytes)
    return 0;
  return file.compressed - file.stream_bytes;
}

// What follows the name: with -v, how many bytes follow the last stream, when
// any do.
std::string name_note(const listed_file &file) {
  const uint64_t after = trailing_bytes(file);
  if (after == 0)
    return "";
  return "  (" + std::to_string(after) + (after == 1 ? " byte" : " bytes") +
         " after the last stream)";
}

// Whole MiB or KiB where the size is one, else bytes (0 too).
std::string dictionary_cell(uint32_t size) {
  if (size == 0)
    return "0 B";
  if (size % (1u << 20) == 0)
    return std::to_string(size >> 20) + " MiB";
  if (size % (1u << 10) == 0)
    return std::to_string(size >> 10) + " KiB";
  return std::to_string(size) + " B";
}

std::string settings_cell(uint8_t properties) {
  return std::to_string(properties % 9) + "/" + std::to_string(properties / 9 % 5) + "/" +
         std::to_string(properties / 45);
}

// The cells of a row in the order of the heading; -v adds the number of
// streams in front, whether every stream decodes before the name, and a note
// after it.
struct row_cells {
  std::string streams, compressed, uncompressed, ratio, dictionary, settings, check, name, note;
};

// Appends the cell right-aligned in a field of `width`. A cell that fills or
// overflows its field gets one blank before it, so that no two cells touch;
// the rest of its row moves right by as much.
void append_cell(std::string &line, const std::string &cell, size_t width) {
  line.append(cell.size() < width ? width - cell.size() : 1, ' ');
  line += cell;
}

// Columns are right-aligned; the name comes last, as given. Each row is
// written as it is made, so a wide cell shifts its own row only.
void print_row(const row_cells &cells) {
  std::string line;
  if (settings.verbosity >= 1)
    append_cell(line, cells.streams, 9);
  append_cell(line, cells.compressed, 12);
  append_cell(line, cells.uncompressed, 14);
  append_cell(line, cells.ratio, 8);
  append_cell(line, cells.dictionary, 12);
  append_cell(line, cells.settings, 10);
  if (settings.verbosity >= 1)
    append_cell(line, cells.check, 9);
  std::cout << line << "  " << cells.name << cells.note << "\n";
}

void print_heading() {
  print_row({"streams", "compressed", "uncompressed", "ratio", "dictionary", "lc/lp/pb", "check",
             "name", ""});
}

void print_file(const listed_file &file, const std::string &shown) {
  print_row({file.intact ? std::to_string(file.streams) : "-", std::to_string(file.compressed),
             size_cell(file), ratio_cell(file), dictionary_cell(file.dictionary),
             settings_cell(file.properties), file.intact ? "decodes" : "damaged", shown,
             name_note(file)});
}

// Sums of the rows; an unknown or damaged one makes the sum of the
// uncompressed sizes unknown or damaged too. Stored sizes are whatever the
// headers say: a sum of them past 64 bits is unknown rather than wrapped.
void add_to_totals(listed_file &totals, const listed_file &file) {
  totals.compressed += file.compressed;
  totals.streams += file.streams;
  totals.stream_bytes += file.stream_bytes;
  totals.intact = totals.intact && file.intact;
  if (totals.uncompressed == kUnknownSize || file.uncompressed == kUnknownSize ||
      file.uncompressed >= kUnknownSize - totals.uncompressed)
    totals.uncompressed = kUnknownSize;
  else
    totals.uncompressed += file.uncompressed;
}

void print_totals(const listed_file &totals) {
  print_row({totals.intact ? std::to_string(totals.streams) : "-",
             std::to_string(totals.compressed), size_cell(totals), ratio_cell(totals), "", "", "",
             "(totals)", ""});
}

// Without -f a terminal is not read as compressed data.
bool terminal_refused() {
  if (settings.force || !::isatty(0))
    return false;
  say_for_run(terminal_refusal(false));
  return true;
}

} // namespace

int list_files(const std::vector<std::string> &names) {
  if (names.empty() && terminal_refused())
    return 1;
  // An empty name stands for standard input.
  const std::vector<input_entry> inputs =
      names.empty() ? std::vector<input_entry>{{"", false, 0, nullptr}} : walk_operands(names);
  int status = 0;
  uint64_t listed = 0;
  listed_file totals;
  totals.uncompressed = 0;
  for (const input_entry &entry : inputs) {
    const std::string shown = entry.name.empty() ? "(stdin)" : entry.name;
    listed_file file;
    try {
      opened_input input;
      if (!open_entry(entry, shown, input)) {
        // A skip, as in the other modes; an error stands over it.
        if (status == 0)
          status = 2;
        continue;
      }
      file = examine(input, shown);
    } catch (const Exception &e) {
      say_about(shown, e.what());
      status = 1;
      continue;
    } catch (const std::bad_alloc &) {
      say_about(shown, kNoMemory);
      status = 1;
      continue;
    }
    if (!file.intact)
      status = 1;
    if (listed++ == 0)
      print_heading();
    print_file(file, shown);
    add_to_totals(totals, file);
  }
  if (listed >= 2)
    print_totals(totals);
  return status;
}

} // namespace lzma
