/*
 * Walks real temporary folders to pin down which entries FileIterator yields, in what order, and
 * how it tells folders from links. A loop checks IsValid, reads the current entry and advances;
 * the position belongs to a walk that copies share. At the end, or for a missing folder, the
 * queries give plain false or empty answers.
 */
#include "FileIterator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "LogCapture.h"
#include "Paths.h"
#include "TempFolder.h"

namespace QOR {
namespace {

using Test::LogCapture;
using Test::TempFolder;

TEST(FileIterator, YieldsEntriesInTheStringOrderAndTellsFolders) {
  TempFolder temp;
  temp.WriteFile("f/bb.txt", "");
  temp.WriteFile("f/a.txt", "");
  temp.WriteFile("f/.hidden", "");
  temp.MakeFolder("f/sub");
  std::vector<std::pair<std::string, bool>> seen;
  for (FileIterator it(UTF8String((temp / "f").c_str())); it.IsValid(); ++it) {
    seen.emplace_back(it.GetPath().c_str(), it.IsFolder());
  }
  const std::string f = temp / "f/";
  // Shorter paths come first and equal lengths go by their characters: "sub" has 3, "a.txt" 5,
  // "bb.txt" 6. Alphabetical order would start with "a.txt". The name with a leading dot is left
  // out.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {f + "sub", true}, {f + "a.txt", false}, {f + "bb.txt", false}}));
}

// IsFolder follows a link; IsLink tells the link itself, so a walk can refuse to enter it.
TEST(FileIterator, TellsLinksApartFromWhatTheyPointAt) {
  TempFolder temp;
  temp.WriteFile("f/file", "");
  temp.MakeFolder("f/sub");
  // Points back at its own parent, so a walk that entered it would never end.
  std::filesystem::create_directory_symlink(temp / "f", temp / "f/up");
  std::filesystem::create_symlink(temp / "f/file", temp / "f/lnk");
  std::filesystem::create_symlink(temp / "f/gone", temp / "f/dead");
  std::vector<std::tuple<std::string, bool, bool>> seen;
  for (FileIterator it(UTF8String((temp / "f").c_str())); it.IsValid(); ++it) {
    seen.emplace_back(std::string(GetFileName(it.GetPath()).c_str()), it.IsFolder(), it.IsLink());
  }
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, bool, bool>>{{"up", true, true},
                                                                   {"lnk", false, true},
                                                                   {"sub", true, false},
                                                                   {"dead", false, true},
                                                                   {"file", false, false}}));
  FileIterator done(UTF8String((temp / "missing").c_str()));
  EXPECT_FALSE(done.IsLink());
}

TEST(FileIterator, CopiesShareOneWalk) {
  TempFolder temp;
  temp.WriteFile("f/1", "");
  temp.WriteFile("f/2", "");
  // The trailing slash must not be doubled in the paths compared below.
  FileIterator first(UTF8String((temp / "f/").c_str()));
  FileIterator copy = first;
  EXPECT_EQ(std::string(copy.GetPath().c_str()), temp / "f/1");
  // Advancing either object moves both, so one step on each uses up the two files.
  ++copy;
  EXPECT_EQ(std::string(first.GetPath().c_str()), temp / "f/2");
  ++first;
  EXPECT_FALSE(copy.IsValid());
  EXPECT_FALSE(copy.IsFolder());
  EXPECT_TRUE(copy.GetPath().empty());
}

TEST(FileIterator, AMissingFolderHasNoEntriesAndReportsNothing) {
  TempFolder temp;
  LogCapture log;
  FileIterator it(UTF8String((temp / "missing").c_str()));
  EXPECT_FALSE(it.IsValid());
  // Braces are needed: with parentheses this line would declare a function.
  FileIterator empty{UTF8String()};
  EXPECT_FALSE(empty.IsValid());
  EXPECT_TRUE(log.Entries().empty());
}

}  // namespace
}  // namespace QOR
