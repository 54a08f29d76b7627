/*
 * Pins down the path helpers by comparing their results with expected text, and the folder and
 * file functions by running them against real entries on disk. The text tests walk tables of
 * inputs, while the others build a small tree in a TempFolder, call the function, then check the
 * answer, the output argument and the messages held by LogCapture. Output arguments often start
 * with a marker such as "junk" or "stale", which shows whether a call replaces, clears, extends or
 * keeps them. Several tests change environment variables or folder permissions step by step, so
 * the order of their statements matters.
 */
#include "Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "FileStream.h"
#include "LogCapture.h"
#include "ModuleLoading.h"
#include "TempFolder.h"

namespace QOR {
namespace {

namespace fs = std::filesystem;
using Test::LogCapture;
using Test::TempFolder;

// Turns the text into a std::string, so that EXPECT_EQ against a C string compares characters
// instead of pointers.
std::string S(const UTF8String& text) { return text.c_str(); }

std::vector<std::string> Strings(const std::vector<UTF8String>& list) {
  std::vector<std::string> out;
  for (const UTF8String& text : list) out.push_back(text.c_str());
  return out;
}

// Works out the expected folder independently of the code under test, through the Linux link
// /proc/self/exe. The result has no trailing slash: /usr/bin/t gives /usr/bin.
std::string ExecutableFolder() {
  std::string path = fs::read_symlink("/proc/self/exe").string();
  return path.substr(0, path.find_last_of('/'));
}

// ---- Text operations ----

TEST(PathsText, ParentFolderAndFileName) {
  // A separator at the very end belongs to the last component, so "/a/b/" splits into "/a" and
  // "b/". Without an earlier separator both functions return the whole input, as for "a/" and "/".
  // "/a" differs: its separator comes before a name, so the parent is the empty text.
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
  } cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt"},
      {"/a/b/", "/a", "b/"},
      {"file.txt", "file.txt", "file.txt"},
      {"/a", "", "a"},
      {"/", "/", "/"},
      {"", "", ""},
      {"a/", "a/", "a/"},
      {"a\\b\\c", "a\\b\\c", "a\\b\\c"},  // "\" is an ordinary byte
      {"/d\xC3\xA9j\xC3\xA0/x", "/d\xC3\xA9j\xC3\xA0", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(GetParentFolder(c.path)), c.parent) << c.path;
    EXPECT_EQ(S(GetFileName(c.path)), c.name) << c.path;
  }
}

TEST(PathsText, ExtensionsComeFromTheLastComponentOnly) {
  // A dot counts only after the last separator. Without one, RemoveFileExtension answers an empty
  // text and not the unchanged path, so callers can't use its result blindly. "/a/b." also has an
  // empty extension, yet its dot is removed and "/a/b" remains.
  struct Case {
    const char* path;
    const char* extension;
    const char* without;
  } cases[] = {
      {"/a/b.tar.gz", "gz", "/a/b.tar"},
      {"/home/u/.cache/clip", "", ""},
      {"/dir.old/file", "", ""},
      {"archive", "", ""},
      {"", "", ""},
      {"x.DLL", "DLL", "x"},
      {"/a/b.", "", "/a/b"},
      {"/a/.hidden", "hidden", "/a/"},
      {"/a.b/", "", ""},
      {"name.log", "log", "name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(GetFileExtension(c.path)), c.extension) << c.path;
    EXPECT_EQ(S(RemoveFileExtension(c.path)), c.without) << c.path;
  }
}

TEST(PathsText, SeparatorHelpers) {
  EXPECT_EQ(S(GetPathSeparator()), "/");
  // A start of 0xFFFFFFFF searches backward from the end. A failed search depends on direction:
  // backward gives -1, while forward gives the length, 3 for "abc". The empty text gives -1 even
  // forward. In the accented case the two letters take four bytes, but the separator is at
  // position 2.
  struct Case {
    const char* path;
    UInt32 start;
    bool backward;
    SInt32 expected;
  } cases[] = {
      {"/a/b", 0xFFFFFFFFu, true, 2},
      {"/a/b", 1, true, 0},
      {"abc", 0xFFFFFFFFu, true, -1},
      {"", 0, false, -1},
      {"a/b", 0, false, 1},
      {"abc", 0, false, 3},
      {"\xC3\xA9\xC3\xA9/x", 0, false, 2},  // positions count characters
      {"a\\b", 0, false, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindPathSeparator(c.path, c.start, c.backward), c.expected) << c.path << " " << c.start;
  }
  // An empty path becomes "/", so appending a name to it afterwards yields an absolute path.
  for (const auto& pair : std::vector<std::pair<const char*, const char*>>{
           {"", "/"}, {"/a", "/a/"}, {"/a/", "/a/"}, {"a\\", "a\\/"}}) {
    UTF8String path(pair.first);
    AppendPathSeparator(path);
    EXPECT_EQ(S(path), pair.second);
  }
  EXPECT_TRUE(EndsWithPathSeparator("/a/"));
  EXPECT_FALSE(EndsWithPathSeparator("a\\"));
  EXPECT_FALSE(EndsWithPathSeparator(""));
}

TEST(PathsText, NormalizePath) {
  const std::string host = ExecutableFolder();
  // A leading "." stands for the executable's folder, not the working directory. A ".." cancels
  // the component before it; "a/b/../../.." uses up b and a, and one ".." is left. At the root
  // there is nothing to cancel, so "/../x" becomes "/x". A trailing separator survives, and names
  // that merely begin with dots, such as "..b", are ordinary.
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/x/y/../../z", "/z"},
      {".", host},
      {"./p", host + "/p"},
      {"./p/../q/", host + "/q/"},
      {"../x", "../x"},
      {"a/b/../../..", ".."},
      {"/../x", "/x"},
      {"//a", "/a"},
      {"/a//b", "/a/b"},
      {"/", "/"},
      {"", ""},
      {"/a/b/", "/a/b/"},
      {"/a/./b", "/a/b"},
      {"a\\..\\b", "a\\..\\b"},
      {"/a/..b/c", "/a/..b/c"},
      {".hidden/x", ".hidden/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(NormalizePath(c.path.c_str())), c.expected) << c.path;
}

TEST(PathsText, NormalizePathWithoutTheExecutablesFolderKeepsARelativePath) {
  LogCapture log;
  // An empty override makes the executable's folder unknown, so a leading "." has nothing to be
  // replaced with and stays.
  SetExecutablePathForTesting("");
  EXPECT_EQ(S(NormalizePath(".")), ".");
  EXPECT_EQ(S(NormalizePath("./p")), "./p");
  // Null brings back the real lookup. The override outlives the call that set it, so leaving it
  // would affect later tests. The checks above use EXPECT, not ASSERT, so this line is reached
  // even when they fail.
  SetExecutablePathForTesting(nullptr);
  EXPECT_EQ(S(NormalizePath("./p")), ExecutableFolder() + "/p");
}

TEST(PathsText, ValidFileNames) {
  // The flag decides about a leading dot and also about the empty name; the forbidden characters
  // are refused with either value. The backslash is among them, although the path functions treat
  // it as an ordinary byte.
  struct Case {
    const char* name;
    bool withLeadingDot;
    bool withoutLeadingDot;
  } cases[] = {
      {"bmf", true, true},   {".bmf", true, false}, {"", true, false},
      {"w", true, true},     {".x", true, false},   {"a b", true, true},
      {"a\\b", false, false}, {"a/b", false, false}, {"a:b", false, false},
      {"a*", false, false},  {"a?", false, false},  {"\"", false, false},
      {"<", false, false},   {">", false, false},   {"|", false, false},
      {"\xC3\xA9t\xC3\xA9", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileStream::IsValidFileName(c.name, true), c.withLeadingDot) << c.name;
    EXPECT_EQ(FileStream::IsValidFileName(c.name, false), c.withoutLeadingDot) << c.name;
  }
}

// ---- Special folders ----

class SpecialFolders : public ::testing::Test {
 protected:
  TempFolder temp;
  LogCapture log;
};

TEST_F(SpecialFolders, KindsFollowTheDataHomeAndTheTemporaryFolder) {
  UTF8String path("junk");
  ASSERT_TRUE(FileStream::GetSpecialPath(kSpecialPath_AppData, path));
  // The data home comes back without a trailing separator, whereas the user data and temporary
  // folders below end in one.
  EXPECT_EQ(S(path), temp / "data");
  ASSERT_TRUE(FileStream::GetSpecialPath(kSpecialPath_UserDataFolder, path));
  EXPECT_EQ(S(path), temp / "data/Keldo/QOR/");
  ASSERT_TRUE(FileStream::GetSpecialPath(kSpecialPath_KeepTempFilesMarker, path));
  EXPECT_EQ(S(path), temp / "data/Keldo/QOR/qor-keep-temp-files.txt");
  ASSERT_TRUE(FileStream::GetSpecialPath(kSpecialPath_Temp, path));
  // The user id in the name keeps users who share a temporary folder apart: user 1000 gets
  // tmp/qor-1000.
  const std::string privateFolder = temp / ("tmp/qor-" + std::to_string(::getuid()));
  EXPECT_EQ(S(path), privateFolder + "/");
  struct stat info;
  // lstat looks at the entry itself, so a symbolic link to a folder would fail the next check.
  ASSERT_EQ(::lstat(privateFolder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
  // Asking again reuses the folder.
  EXPECT_TRUE(FileStream::GetSpecialPath(kSpecialPath_Temp, path));
  for (const SInt32 kind : {0, 1, 5, 6, 10, 16, 17, -1}) {
    // Set again in each round, so that the check for clearing can't pass on a value left empty by
    // the round before.
    path = "junk";
    EXPECT_FALSE(FileStream::GetSpecialPath(kind, path)) << kind;
    EXPECT_TRUE(path.empty()) << kind;
  }
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(SpecialFolders, AppDataFallsBackToHomeAndIsCreated) {
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  UTF8String path;
  ASSERT_TRUE(FileStream::GetSpecialPath(kSpecialPath_AppData, path));
  EXPECT_EQ(S(path), temp / "home/.local/share");
  EXPECT_TRUE(fs::is_directory(temp / "home/.local/share"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", (temp / "home2/").c_str(), 1);
  // HOME ends in a slash here, and the joined path must still hold a single one.
  ASSERT_TRUE(FileStream::GetSpecialPath(kSpecialPath_UserDataFolder, path));
  EXPECT_EQ(S(path), temp / "home2/.local/share/Keldo/QOR/");
  // The log folder asks without creating anything.
  UTF8String folder;
  ::setenv("XDG_DATA_HOME", (temp / "nowhere").c_str(), 1);
  EXPECT_TRUE(FileStream::GetSpecialFolderPath(kCSIDL_AppData, 0, folder));
  EXPECT_EQ(S(folder), temp / "nowhere");
  EXPECT_FALSE(fs::exists(temp / "nowhere"));
  EXPECT_FALSE(FileStream::GetSpecialFolderPath(5, 0, folder));
  EXPECT_TRUE(folder.empty());
  // This message comes from the refused kind 5; GetSpecialPath refuses unknown kinds without
  // logging.
  EXPECT_EQ(log.Count("Could not retrieve special folder location"), 1u);
}

TEST_F(SpecialFolders, TheTemporaryFolderMustBePrivate) {
  const std::string privateFolder = temp / ("tmp/qor-" + std::to_string(::getuid()));
  UTF8String path;

  ASSERT_EQ(::mkdir(privateFolder.c_str(), 0755), 0);
  // mkdir's mode is reduced by the umask: under 077 the folder would come out as 0700 and count as
  // private. chmod sets exactly 0755.
  ASSERT_EQ(::chmod(privateFolder.c_str(), 0755), 0);
  // A folder open to others is refused, not repaired.
  EXPECT_FALSE(FileStream::GetSpecialPath(kSpecialPath_Temp, path));
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(log.Count("The temporary folder is not private to this user: "), 1u);
  ASSERT_EQ(::rmdir(privateFolder.c_str()), 0);

  const std::string elsewhere = temp.MakeFolder("elsewhere");
  ::chmod(elsewhere.c_str(), 0700);
  // The target is a real folder with mode 0700, so the link itself is the one reason left to
  // refuse.
  fs::create_directory_symlink(elsewhere, privateFolder);
  EXPECT_FALSE(FileStream::GetSpecialPath(kSpecialPath_Temp, path));
  fs::remove(privateFolder);

  // A plain file in the folder's place is no folder.
  temp.WriteFile("tmp/qor-" + std::to_string(::getuid()), "");
  ::chmod(privateFolder.c_str(), 0600);
  EXPECT_FALSE(FileStream::GetSpecialPath(kSpecialPath_Temp, path));
  fs::remove(privateFolder);

  // Giving a folder away needs root, so other users skip this case. The mode is correct, which
  // leaves the foreign owner as the reason for refusal.
  if (::getuid() == 0) {
    ASSERT_EQ(::mkdir(privateFolder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(privateFolder.c_str(), 12345, 12345), 0);
    EXPECT_FALSE(FileStream::GetSpecialPath(kSpecialPath_Temp, path));
    fs::remove(privateFolder);
  }

  ::setenv("TMPDIR", (temp / "no_such_tmp").c_str(), 1);
  EXPECT_FALSE(FileStream::GetSpecialPath(kSpecialPath_Temp, path));

  ::setenv("TMPDIR", (temp / "tmp").c_str(), 1);
  // The earlier refusals must not be remembered: once TMPDIR is usable, the same call succeeds and
  // makes the folder anew.
  EXPECT_TRUE(FileStream::GetSpecialPath(kSpecialPath_Temp, path));
}

// ---- Browsing and listing ----

class Folders : public ::testing::Test {
 protected:
  TempFolder temp;
  LogCapture log;
};

TEST_F(Folders, BrowseSortsShorterFirstAndSkipsHiddenNames) {
  temp.WriteFile("f/b.jpg", "");
  temp.WriteFile("f/aa.jpg", "");
  temp.WriteFile("f/.hidden", "");
  temp.WriteFile("f/img10.jpg", "");
  temp.WriteFile("f/img9.jpg", "");
  temp.MakeFolder("f/c");
  temp.MakeFolder("f/.git");
  std::vector<UTF8String> paths{UTF8String("stale")};
  ASSERT_TRUE(FileStream::BrowseFolder((temp / "f").c_str(), paths));
  const std::string f = temp / "f/";
  // Length decides before the alphabet: "c" has 1 character, "b.jpg" 5, "aa.jpg" 6, "img9.jpg" 8
  // and "img10.jpg" 9. That puts 9 before 10 without reading numbers. The folder leads because its
  // name is short, not because it is a folder. "stale" is gone, since success replaces the list.
  EXPECT_EQ(Strings(paths), (std::vector<std::string>{f + "c", f + "b.jpg", f + "aa.jpg",
                                                      f + "img9.jpg", f + "img10.jpg"}));
  // A trailing separator is not doubled.
  ASSERT_TRUE(FileStream::BrowseFolder((temp / "f/").c_str(), paths));
  EXPECT_EQ(S(paths.front()), f + "c");
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(Folders, AMissingFolderAnswersFalseAndLeavesTheListAlone) {
  std::vector<UTF8String> paths{UTF8String("kept")};
  EXPECT_FALSE(FileStream::BrowseFolder((temp / "missing").c_str(), paths));
  EXPECT_FALSE(FileStream::BrowseFolder("", paths));
  EXPECT_FALSE(FileStream::BrowseFolder(temp.WriteFile("file", "").c_str(), paths));
  EXPECT_FALSE(ListFolder((temp / "missing").c_str(), paths, true));
  EXPECT_EQ(Strings(paths), std::vector<std::string>{"kept"});
  // Three direct calls plus ListFolder, whose failure shows up through the same BrowseFolder
  // message.
  EXPECT_EQ(log.Count("FileStream::BrowseFolder returned false!"), 4u);
}

TEST_F(Folders, NamesThatAreNotUtf8AreSkippedWithANote) {
  temp.WriteFile("f/good.txt", "");
  // The byte 0xFF can't occur in UTF-8, but Linux file systems accept it in names.
  temp.WriteFile("f/bad\xFF.txt", "");
  std::vector<UTF8String> paths;
  ASSERT_TRUE(FileStream::BrowseFolder((temp / "f").c_str(), paths));
  EXPECT_EQ(Strings(paths), std::vector<std::string>{temp / "f/good.txt"});
  const std::vector<::QOR::Test::CapturedEntry> entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].flags, 8u);
  EXPECT_NE(entries[0].text.find("not valid UTF-8"), std::string::npos);
}

TEST_F(Folders, RecursiveListingHoldsFilesDepthFirstAndNeverFollowsLinks) {
  temp.WriteFile("t/b.txt", "");
  temp.WriteFile("t/a/z.txt", "");
  temp.WriteFile("t/a/deep/y.txt", "");
  temp.WriteFile("t/cc.txt", "");
  fs::create_directory_symlink(temp / "t", temp / "t/loop");      // a link loop
  fs::create_directory_symlink(temp / "t/a", temp / "t/a/again");
  fs::create_symlink(temp / "t/b.txt", temp / "t/link.txt");      // a linked file is a file
  std::vector<UTF8String> paths{UTF8String("first")};
  // The recursive listing appends, so "first" stays. Folders are entered but not listed
  // themselves, and links to folders are neither entered nor listed, which is what ends the loop.
  ASSERT_TRUE(ListFolder((temp / "t").c_str(), paths, true));
  const std::string t = temp / "t/";
  // Sorted at each level (shorter first): a/deep before a/again before a/z.txt.
  EXPECT_EQ(Strings(paths), (std::vector<std::string>{"first", t + "a/deep/y.txt", t + "a/z.txt",
                                                      t + "b.txt", t + "cc.txt", t + "link.txt"}));
  // Flat: files and folders, the link included.
  ASSERT_TRUE(ListFolder((temp / "t").c_str(), paths, false));
  // The flat listing replaces the list: "first" and the earlier results are gone.
  EXPECT_EQ(Strings(paths), (std::vector<std::string>{t + "a", t + "loop", t + "b.txt",
                                                      t + "cc.txt", t + "link.txt"}));
}

// ---- Unique names ----

class UniqueNames : public ::testing::Test {
 protected:
  TempFolder temp;
  LogCapture log;
};

// Fills all bytes with one value, so that a test can predict the candidate names and create
// colliding files beforehand.
UUIDBytes Fixed(UInt8 value) {
  UUIDBytes bytes;
  bytes.fill(value);
  return bytes;
}

TEST_F(UniqueNames, TheNameHasPrefixProcessUuidAndExtension) {
  const std::string folder = temp.MakeFolder("out");
  UTF8String path;
  ASSERT_EQ(MakeUniqueFilePath(folder.c_str(), "bmf", "w", path), kQorError_NoError);
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
  const std::regex shape(folder + "/w_" + std::to_string(::getpid()) +
                         "_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.bmf");
  EXPECT_TRUE(std::regex_match(S(path), shape)) << S(path);
  // The function picks a name but creates no file; that is left to the caller.
  EXPECT_FALSE(fs::exists(S(path)));

  ASSERT_EQ(MakeUniqueFilePath((folder + "/").c_str(), ".bmf", "", path), kQorError_NoError);
  EXPECT_EQ(S(path).rfind(folder + "/" + std::to_string(::getpid()) + "_", 0), 0u) << S(path);
  // The extension is added after a dot of its own, so a leading dot in the argument is kept and
  // doubled. The empty prefix above also drops its underscore.
  EXPECT_EQ(S(path).substr(S(path).size() - 5), "..bmf");

  // An empty folder argument selects the user's private temporary folder.
  ASSERT_EQ(MakeUniqueFilePath("", "tmp", "x", path), kQorError_NoError);
  EXPECT_EQ(S(path).rfind(temp / ("tmp/qor-" + std::to_string(::getuid()) + "/x_"), 0), 0u) << S(path);
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(UniqueNames, BadArgumentsAnswerTwo) {
  const std::string folder = temp.MakeFolder("out");
  UTF8String path("junk");
  // A leading dot is refused in the prefix, though the extension may have one.
  EXPECT_EQ(MakeUniqueFilePath(folder.c_str(), "bmf", ".x", path), kQorError_InvalidParameter);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(MakeUniqueFilePath(folder.c_str(), "", "w", path), kQorError_InvalidParameter);
  EXPECT_EQ(MakeUniqueFilePath(folder.c_str(), "b/mf", "w", path), kQorError_InvalidParameter);
  EXPECT_EQ(MakeUniqueFilePath(folder.c_str(), "bmf", "a:b", path), kQorError_InvalidParameter);
  EXPECT_EQ(MakeUniqueFilePath((temp / "missing").c_str(), "bmf", "w", path),
            kQorError_InvalidParameter);
  EXPECT_EQ(MakeUniqueFilePath(temp.WriteFile("plain", "").c_str(), "bmf", "w", path),
            kQorError_InvalidParameter);
  EXPECT_EQ(log.Entries().size(), 6u);
}

TEST_F(UniqueNames, CollisionsDrawFreshUuidsUntilTheLimit) {
  const std::string folder = temp.MakeFolder("out");
  const std::string stem = folder + "/w_" + std::to_string(::getpid()) + "_";
  // The first three candidates exist; the fourth is free.
  for (UInt8 i = 0; i < 3; ++i) temp.WriteFile("out/w_" + std::to_string(::getpid()) + "_" +
                                                   UUIDToString(Fixed(i)).c_str() + ".bmf", "");
  UInt8 next = 0;
  UTF8String path;
  // The generator yields 0, 1, 2, 3 in turn; the first three names are taken, so it must be called
  // exactly four times.
  ASSERT_EQ(MakeUniqueFilePath(folder.c_str(), "bmf", "w", path, [&] { return Fixed(next++); }),
            kQorError_NoError);
  EXPECT_EQ(S(path), stem + UUIDToString(Fixed(3)).c_str() + ".bmf");
  EXPECT_EQ(next, 4);

  // Every candidate exists: 1,002 draws, then 12.
  int draws = 0;
  path = "junk";
  // Fixed(0) names a file created above, so each draw collides and the limit is what ends the
  // search.
  EXPECT_EQ(MakeUniqueFilePath(folder.c_str(), "bmf", "w", path, [&] { ++draws; return Fixed(0); }),
            kQorError_Aborted);
  EXPECT_EQ(draws, 1002);
  EXPECT_TRUE(path.empty());
}

TEST_F(UniqueNames, WithoutAPrivateTemporaryFolderTheAnswerIsOne) {
  ::setenv("TMPDIR", (temp / "no_such_tmp").c_str(), 1);
  UTF8String path;
  // A separate code tells an unusable environment apart from a bad argument, which answers
  // kQorError_InvalidParameter.
  EXPECT_EQ(MakeUniqueFilePath("", "bmf", "", path), kQorError_Failure);
}

// ---- Text lines ----

TEST(ReadAllLines, EveryLineIsAppendedAlsoTheLastEmptyOne) {
  TempFolder temp;
  LogCapture log;
  std::vector<UTF8String> lines{UTF8String("before")};
  ASSERT_EQ(ReadAllLines(temp.WriteFile("two.txt", "one\ntwo\n").c_str(), lines), kQorError_NoError);
  EXPECT_EQ(Strings(lines), (std::vector<std::string>{"before", "one", "two", ""}));
  lines.clear();
  ASSERT_EQ(ReadAllLines(temp.WriteFile("crlf.txt", "a\r\nb").c_str(), lines), kQorError_NoError);
  // The carriage return is dropped with the newline. The closing empty line appears here too,
  // although the text doesn't end in a newline.
  EXPECT_EQ(Strings(lines), (std::vector<std::string>{"a", "b", ""}));
  lines.clear();
  EXPECT_EQ(ReadAllLines((temp / "missing.txt").c_str(), lines), kQorError_FileNotFound);
  EXPECT_EQ(ReadAllLines(nullptr, lines), kQorError_Failure);
  EXPECT_TRUE(lines.empty());
}

TEST(ReadAllLines, ALineOfAMebibyteEndsTheReading) {
  TempFolder temp;
  // The excess of 600 bytes is larger than the 256 allowed below, so a line read in full, 1049176
  // bytes, would fail the upper limit of 1048832.
  const std::string huge(1048576 + 600, 'x');
  std::vector<UTF8String> lines;
  ASSERT_EQ(ReadAllLines(temp.WriteFile("big.txt", huge + "\nnext\n").c_str(), lines),
            kQorError_NoError);
  // The cut line is kept and "next" is not read, yet the call reports success, so the return value
  // doesn't reveal the cut.
  ASSERT_EQ(lines.size(), 1u);
  const SInt32 length = lines[0].GetByteLength();
  EXPECT_GE(length, 1048576);
  EXPECT_LE(length, 1048576 + 256);
}

}  // namespace
}  // namespace QOR
