// Writes .lzma files made by the test encoder into a directory, for the fuzzers'
// seed corpus (fuzz/make_seeds.sh): a short text with several lc, lp and pb,
// each with a stored size, with an end marker, and with both; and streams that
// take the own decoder's fast path to its edges (matches of the longest length
// with input to spare, distances across the end of a 4 KiB window).
//   test_file_maker DIR
#include "support/test_encoder.h"

#include <cstdint>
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
  // Seeded noise, and a text of words picked by it.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  std::string block, noise, words;
  for (int i = 0; i < 300; ++i)
    block += static_cast<char>(next() & 0xff);
  for (int i = 0; i < 500; ++i)
    noise += static_cast<char>(next() & 0xff);
  const char *vocabulary[] = {"window ", "match ", "literal ", "range ", "the ", "of ", "\n"};
  while (words.size() < 4096)
    words += vocabulary[next() % 7];
  words.resize(4096);
  std::string long_matches, wrapping;
  for (int i = 0; i < 8; ++i)
    long_matches += block;
  long_matches += noise;
  for (int i = 0; i < 3; ++i)
    wrapping += words;
  struct Edge {
    const char *name;
    const std::string &data;
    uint32_t dictionary;
  };
  const Edge edges[] = {{"long-matches", long_matches, 1u << 16},
                        {"window-wrap", wrapping, 1u << 12}};
  for (const Edge &edge : edges) {
    for (const End &e : ends) {
      std::string name = std::string(argv[1]) + "/edge-" + edge.name + "-" + e.name + ".lzma";
      std::ofstream out(name, std::ios::binary);
      out << testing_support::make_test_file(
          edge.data, testing_support::stream_properties(3, 0, 2, edge.dictionary), e.end);
      if (!out.flush()) {
        std::perror(name.c_str());
        return 1;
      }
    }
  }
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
