// The release is described the same way everywhere: the program's version is
// the one of the manual page, of the newest entry of NEWS.md and of the Debian
// changelog; and scripts/install-deps names every package the Debian build
// depends on, so that `make deb` checks for what dpkg-buildpackage will ask.
#include "lzma/settings.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>

using namespace testing_support;

namespace {

const std::string kSource = VIZI_SOURCE_DIR;

// The first match of `pattern`'s group 1 in the file, or "" when there is none.
std::string first_match(const std::string &file, const std::string &pattern) {
  const std::string text = read_file(kSource + "/" + file);
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern)))
    return "";
  return match[1];
}

TEST(Release, OneVersionEverywhere) {
  const std::string version = lzma::PROGRAM_VERSION;
  ASSERT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
  EXPECT_EQ(first_match("doc/vizi.1", "^\\.TH [^\n]*\"vizi ([^\"]+)\""), version);
  EXPECT_EQ(first_match("NEWS.md", "\n## ([^\n ]+)"), version);
  EXPECT_EQ(first_match("debian/changelog", "^vizi \\(([^)]+)\\) "), version);
}

// The packages of the Build-Depends field of debian/control, without versions
// and build profiles, with the names debhelper's helpers are packaged under.
std::set<std::string> build_depends() {
  std::string field = first_match("debian/control", "\nBuild-Depends:((?:[^\n]|\n )*)");
  std::set<std::string> names;
  std::istringstream items(std::regex_replace(field, std::regex("\\([^)]*\\)|<[^>]*>|\\s"), ""));
  for (std::string name; std::getline(items, name, ',');) {
    if (name == "debhelper-compat")
      name = "debhelper";
    else if (name == "dh-sequence-bash-completion")
      name = "bash-completion";
    if (!name.empty())
      names.insert(name);
  }
  return names;
}

TEST(Release, InstallDepsNamesWhatTheDebianBuildNeeds) {
  const std::set<std::string> needed = build_depends();
  ASSERT_GE(needed.size(), 4u);
  std::string command = "sh '" + kSource + "/scripts/install-deps' --list deb";
  FILE *pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listed;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    listed.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0);
  std::set<std::string> names;
  std::istringstream lines(listed);
  for (std::string line; std::getline(lines, line);)
    names.insert(line);
  for (const std::string &name : needed)
    EXPECT_EQ(names.count(name), 1u) << name << " is not named for deb";
  // dpkg-buildpackage also checks for build-essential itself.
  for (const char *tool : {"build-essential", "dpkg-dev", "lintian"})
    EXPECT_EQ(names.count(tool), 1u) << tool;
}

} // namespace
