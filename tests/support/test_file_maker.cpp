// Writes .lzma files made by the test encoder into a directory, for the fuzzers'
// seed corpus (fuzz/make_seeds.sh): a short text with several lc, lp and pb,
// each with a stored size, with an end marker, and with both.
//   test_file_maker DIR
#include "support/test_encoder.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += "entry " + std::to_string(i * 7 % 11) + ": the window, the match, the literal " +
            std::to_string(i % 4) + "\n";
  struct Case {
    unsigned lc, lp, pb;
  };
  const Case cases[] = {{0, 0, 0}, {4, 0, 4}, {0, 4, 1}, {2, 2, 3},
                        {8, 4, 4}, {4, 1, 2}, {0, 4, 4}};
  struct End {
    testing_support::StreamEnd end;
    const char *name;
  };
  const End ends[] = {{testing_support::StreamEnd::stored_size, "sized"},
                      {testing_support::StreamEnd::end_marker, "marker"},
                      {testing_support::StreamEnd::stored_size_and_marker, "sized-marker"}};
  for (const Case &c : cases) {
    for (const End &e : ends) {
      NCompress::NLZMA::lzma1_properties properties =
          testing_support::stream_properties(c.lc, c.lp, c.pb, 1u << 12);
      std::string name = std::string(argv[1]) + "/own-lc" + std::to_string(c.lc) + "-lp" +
                         std::to_string(c.lp) + "-pb" + std::to_string(c.pb) + "-" + e.name +
                         ".lzma";
      std::ofstream out(name, std::ios::binary);
      out << testing_support::make_test_file(text, properties, e.end);
      if (!out.flush()) {
        std::perror(name.c_str());
        return 1;
      }
    }
  }
  return 0;
}
