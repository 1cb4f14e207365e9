#include "lzma/list.h"

#include "codec/counting_streams.h"
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/settings.h"
#include "lzma/status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace lzma {
namespace {

constexpr int kHeaderSize = 13;

// One row of the table.
struct listed_file {
  uint64_t compressed = 0;
  uint64_t uncompressed = kUnknownSize;  // the stored size, or with -v the decoded one
  uint8_t properties = 0;                // of the first stream
  uint32_t dictionary = 0;               // of the first stream
  uint64_t streams = 0;                  // with -v
  bool intact = true;                    // with -v
};

// Fills buffer from in until it is full or the input ends; the count read.
// Throws Exception("Read error") when the input fails.
uint32_t read_up_to(ISequentialInStream *in, uint8_t *buffer, uint32_t size) {
  uint32_t total = 0;
  while (total < size) {
    uint32_t got = 0;
    if (in->Read(buffer + total, size - total, &got) != S_OK)
      throw Exception("Read error");
    if (got == 0)
      break;
    total += got;
  }
  return total;
}

// Reads whatever is left of in; the number of bytes.
uint64_t count_rest(ISequentialInStream *in) {
  static uint8_t buffer[1 << 16];
  uint64_t total = 0;
  while (uint32_t got = read_up_to(in, buffer, sizeof buffer))
    total += got;
  return total;
}

bool plausible_dictionary(uint32_t size) {
  for (int n = 0; n < 32; ++n) {
    const uint64_t power = uint64_t{1} << n;
    if (size == power || (n > 0 && size == power + power / 2))
      return true;
  }
  return false;
}

// The header's fields into the row. Throws Exception("not in .lzma format")
// for fewer than 13 bytes or a header no encoder writes.
void read_header(ISequentialInStream *in, listed_file &file) {
  uint8_t header[kHeaderSize];
  if (read_up_to(in, header, kHeaderSize) != kHeaderSize)
    throw Exception("not in .lzma format");
  uint32_t dictionary = 0;
  for (int i = 0; i < 4; ++i)
    dictionary |= static_cast<uint32_t>(header[1 + i]) << (8 * i);
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i)
    size |= static_cast<uint64_t>(header[5 + i]) << (8 * i);
  if (header[0] >= 225 || !plausible_dictionary(dictionary))
    throw Exception("not in .lzma format");
  file.properties = header[0];
  file.dictionary = dictionary;
  file.uncompressed = size;
}

// Lists one input: name, or standard input when name is empty. Throws
// Exception with the reason it cannot be listed.
listed_file examine(const std::string &name) {
  CMyComPtr<ISequentialInStream> in;
  int fd = 0;
  if (name.empty()) {
    in = new CStdInFileStream;
  } else {
    fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY);
    if (fd < 0)
      throw Exception(std::strerror(errno));
    auto *file_stream = new CInFileStream;
    file_stream->Attach(fd);
    in = file_stream;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0)
    throw Exception(std::strerror(errno));
  if (S_ISDIR(st.st_mode))
    throw Exception(std::strerror(EISDIR));

  CMyComPtr<CCountingInStream> counted(new CCountingInStream(in));
  listed_file file;
  read_header(counted, file);
  // A regular file's size is known without reading it; anything else is read
  // to its end.
  if (S_ISREG(st.st_mode))
    file.compressed = static_cast<uint64_t>(st.st_size);
  else
    file.compressed = counted->count() + count_rest(counted);
  return file;
}

std::string number_cell(uint64_t value) {
  return value == kUnknownSize ? "unknown" : std::to_string(value);
}

std::string ratio_cell(uint64_t compressed, uint64_t uncompressed) {
  return uncompressed == kUnknownSize ? "-" : ratio_text(compressed, uncompressed);
}

// Whole MiB or KiB where the size is one, else bytes.
std::string dictionary_cell(uint32_t size) {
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

// Columns are right-aligned; the name comes last, as given.
void print_row(const std::string &compressed, const std::string &uncompressed,
               const std::string &ratio, const std::string &dictionary,
               const std::string &settings, const std::string &name) {
  char line[160];
  std::snprintf(line, sizeof line, "%12s%14s%8s%12s%10s  ", compressed.c_str(),
                uncompressed.c_str(), ratio.c_str(), dictionary.c_str(), settings.c_str());
  std::cout << line << name << "\n";
}

void print_heading() {
  print_row("compressed", "uncompressed", "ratio", "dictionary", "lc/lp/pb", "name");
}

void print_file(const listed_file &file, const std::string &name) {
  print_row(number_cell(file.compressed), number_cell(file.uncompressed),
            ratio_cell(file.compressed, file.uncompressed), dictionary_cell(file.dictionary),
            settings_cell(file.properties), name);
}

// Sums of the rows so far; an unknown size makes the total unknown.
void add_to_totals(listed_file &totals, const listed_file &file) {
  totals.compressed += file.compressed;
  if (totals.uncompressed != kUnknownSize && file.uncompressed != kUnknownSize)
    totals.uncompressed += file.uncompressed;
  else
    totals.uncompressed = kUnknownSize;
  totals.streams += file.streams;
  totals.intact = totals.intact && file.intact;
}

void print_totals(const listed_file &totals) {
  print_row(number_cell(totals.compressed), number_cell(totals.uncompressed),
            ratio_cell(totals.compressed, totals.uncompressed), "", "", "(totals)");
}

// Without -f a terminal is not read as compressed data.
bool terminal_refused() {
  if (force || !::isatty(0))
    return false;
  std::cerr << invocation_name
            << ": compressed data not read from a terminal. Use -f to force decompression.\n"
            << invocation_name << ": For help, type: " << invocation_name << " -h\n";
  return true;
}

} // namespace

int list_files(const std::vector<std::string> &names) {
  const std::vector<std::string> inputs = names.empty() ? std::vector<std::string>{""} : names;
  if (names.empty() && terminal_refused())
    return 1;
  int status = 0;
  uint64_t listed = 0;
  listed_file totals;
  totals.uncompressed = 0;
  for (const std::string &name : inputs) {
    const std::string shown = name.empty() ? "(stdin)" : name;
    listed_file file;
    try {
      file = examine(name);
    } catch (const Exception &e) {
      std::cerr << invocation_name << ": " << shown << ": " << e.what() << "\n";
      status = 1;
      continue;
    }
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
