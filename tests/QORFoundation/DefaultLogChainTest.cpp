// The default chain is built once per process, at the first log call that reaches it; this
// program holds only this test so that the chain is built here, with the test's folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "Log.h"
#include "TempFolder.h"

namespace QOR {
namespace {

namespace fs = std::filesystem;

TEST(DefaultLogChain, TheDefaultSinkIsTheFormatterOverTheLogFile) {
  ::QOR::Test::TempFolder temp;
  temp.WriteFile("data/Keldo/QOR/log.txt", "");
  QOR_LOG_ERROR("QORFoundation", "first entry %d", 5);
  QOR_LOG_INFO_PLAIN("QORCore", "second entry");

  std::string name = fs::path(fs::read_symlink("/proc/self/exe")).filename().string();
  if (name.find_last_of('.') != std::string::npos && name.find_last_of('.') > 0) {
    name = name.substr(0, name.find_last_of('.'));
  }
  std::ifstream in(temp / ("data/Keldo/QOR/" + name + ".log"), std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::regex lines(
      "(={60}\r\n)(===== [^\r]*\r\n){4}(={60}\r\n)"
      "\\[\\d{3}:\\d\\d:\\d\\d:\\d{3}\\] QORFoundation: first entry 5 -> \\(DefaultLogChainTest.cpp, "
      "\\d+\\) \\[0x[0-9a-f]{14}\\]\r\n"
      "\\[\\d{3}:\\d\\d:\\d\\d:\\d{3}\\] QORCore: second entry \\[0x[0-9a-f]{14}\\]\r\n");
  EXPECT_TRUE(std::regex_match(content, lines)) << content;
}

}  // namespace
}  // namespace QOR
