/*
 * Checks how ModuleManager turns a folder into an ordered list of module descriptions. Scan walks
 * the folder down to a given depth, picks files by extension and passes each candidate to the
 * filter, which appends a description for each module it finds; with a null filter the files
 * themselves are listed. ParseModuleUIDs is the filter for real libraries and reads
 * "name:identifier" lines from a resource without running the library. Folder and extensions have
 * to be set before Scan, which replaces the previous list. The order of the scan matters, because
 * the first module with an identifier keeps it.
 */
#include "ModuleManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ElfBuilder.h"
#include "LogCapture.h"
#include "ModuleInstance.h"
#include "Paths.h"
#include "TempFolder.h"

namespace QOR {
namespace {

namespace fs = std::filesystem;
using Test::LogCapture;
using Test::TempFolder;

// Keeps the order of the manager's list, so comparing the result checks the order of the scan as
// well as its contents.
std::vector<std::string> Paths(const ModuleManager& manager) {
  std::vector<std::string> out;
  for (const auto& description : manager) out.push_back(description->GetPath().c_str());
  return out;
}

std::vector<std::string> Uids(const ModuleManager& manager) {
  std::vector<std::string> out;
  for (const auto& description : manager) out.push_back(description->GetUID().c_str());
  return out;
}

TEST(ModuleManager, ToLowerAsciiLeavesNonAsciiTextAlone) {
  UTF8String text("DLL.Dll");
  ToLowerAscii(text);
  EXPECT_EQ(text, UTF8String("dll.dll"));
  // A single character outside ASCII makes the function leave the whole text as it is, which is
  // why the plain "T" and ".DLL" stay in upper case too.
  UTF8String mixed("\xC3\x89T\xC3\x89.DLL");
  ToLowerAscii(mixed);
  EXPECT_EQ(mixed, UTF8String("\xC3\x89T\xC3\x89.DLL"));
}

// ---- Scan order and depth (no filter: every candidate is listed) ----

struct ScanCase {
  const char* name;
  std::vector<std::string> files;   // relative to the scanned folder
  std::vector<std::pair<std::string, std::string>> links;  // link -> target, both relative
  SInt32 depth;
  // In scan order and, like the files, relative to the scanned folder; the test puts the root in
  // front.
  std::vector<std::string> expected;
};

TEST(ModuleManager, ScanOrderAndDepthTable) {
  // Entries of one folder are sorted by the length of their name first and by the alphabet second,
  // with files and folders mixed. So "ccc" (3) comes before "a.dll" (5), and "bb.dll" before
  // "dddddd" (both 6). A folder's contents are listed at the folder's own place, which puts
  // "a/x/deep.dll" before "a/c.dll". In the last case a followed link would list b.dll again at
  // each level down to 5.
  const std::vector<ScanCase> cases = {
      {"extensions without case", {"a.DLL", "b.Dll", "c.dll.bak", "d", "e.txt"}, {}, 1,
       {"a.DLL", "b.Dll"}},
      {"a subfolder at its sorted place", {"b.dll", "d.dll", "a/c.dll"}, {}, 2,
       {"a/c.dll", "b.dll", "d.dll"}},
      {"depth 1 stays in the folder", {"b.dll", "a/c.dll"}, {}, 1, {"b.dll"}},
      {"depth 2 does not reach two levels down", {"a/x/deep.dll", "a/c.dll"}, {}, 2, {"a/c.dll"}},
      {"depth 3 does", {"a/x/deep.dll", "a/c.dll"}, {}, 3, {"a/x/deep.dll", "a/c.dll"}},
      {"shorter names first, folders included", {"bb.dll", "a.dll", "ccc/z.dll", "dddddd/y.dll"},
       {}, 2, {"ccc/z.dll", "a.dll", "bb.dll", "dddddd/y.dll"}},
      {"hidden files and folders are passed over", {".a.dll", ".git/b.dll", "c.dll"}, {}, 2,
       {"c.dll"}},
      {"a linked folder is never entered", {"real/a.dll"}, {{"link", "real"}}, 2, {"real/a.dll"}},
      {"a link back to the top is not followed", {"b.dll"}, {{"loop", "."}}, 5, {"b.dll"}},
  };
  for (const ScanCase& c : cases) {
    TempFolder temp;
    LogCapture log;
    const std::string root = temp.MakeFolder("plugins") + "/";
    // Empty files are enough: without a filter the extension alone makes a file a candidate.
    for (const std::string& file : c.files) temp.WriteFile("plugins/" + file, "");
    for (const auto& link : c.links) {
      fs::create_directory_symlink(fs::path(root) / link.second, root + link.first);
    }
    ModuleManager manager(nullptr);
    manager.SetFolder(root.c_str());
    manager.Scan(c.depth);
    std::vector<std::string> expected;
    for (const std::string& file : c.expected) expected.push_back(root + file);
    EXPECT_EQ(Paths(manager), expected) << c.name;
    for (const auto& description : manager) {
      EXPECT_TRUE(description->GetUID().empty());
      // With no filter to supply a name or identifier, the file name serves as the name and the
      // identifier stays empty.
      EXPECT_EQ(description->GetName(), GetFileName(description->GetPath()));
    }
    EXPECT_TRUE(log.Entries().empty()) << c.name;
  }
}

TEST(ModuleManager, ScanLimitsExtensionsAndLookups) {
  TempFolder temp;
  LogCapture log;
  const std::string root = temp.MakeFolder("m") + "/";
  temp.WriteFile("m/a.dll", "");
  // Not listed by the first scan, which runs with the default extensions.
  temp.WriteFile("m/b.MediaAccess", "");
  ModuleManager manager(nullptr);
  manager.SetFolder(root.c_str());
  EXPECT_EQ(manager.begin(), manager.end());
  manager.Scan(1);
  EXPECT_EQ(Paths(manager), std::vector<std::string>{root + "a.dll"});
  // Without a filter every module has the empty identifier; the first is found for it.
  ASSERT_TRUE(manager.FindModuleByUID(""));
  EXPECT_EQ(std::string(manager.FindModuleByUID("")->GetPath().c_str()), root + "a.dll");
  EXPECT_FALSE(manager.FindModuleByUID("com.x.a"));

  // A limit below 1 keeps the old list.
  manager.SetExtensions({"mediaaccess"});
  manager.Scan(0);
  EXPECT_EQ(log.Count("ASSERT FAILED: inMaxNumOfNestedFolder > 0"), 1u);
  EXPECT_EQ(Paths(manager), std::vector<std::string>{root + "a.dll"});
  manager.Scan(1);
  EXPECT_EQ(Paths(manager), std::vector<std::string>{root + "b.MediaAccess"});

  // A folder that cannot be listed gives an empty list.
  manager.SetFolder((temp / "missing/").c_str());
  // Unlike a depth below 1, which is refused before anything changes, this scan does run and so
  // drops the old list.
  manager.Scan(2);
  EXPECT_EQ(manager.begin(), manager.end());
}

TEST(ModuleManager, TheFirstModuleInScanOrderKeepsAnIdentifier) {
  TempFolder temp;
  LogCapture log;
  const std::string root = temp.MakeFolder("p") + "/";
  temp.WriteFile("p/a.dll", "");
  temp.WriteFile("p/b.dll", "");
  temp.WriteFile("p/c.dll", "");
  // a serves com.x.a; b serves com.x.a again and com.x.b; c is no module.
  ModuleManager manager([](const UTF8String& path, ModuleManager::Descriptions& out) -> long {
    // Stands in for a real filter: it answers by file name and never opens the empty files.
    const std::string name = GetFileName(path).c_str();
    if (name == "a.dll") out.push_back(std::make_shared<ModuleDescription>("com.x.a", "A", path));
    if (name == "b.dll") {
      out.push_back(std::make_shared<ModuleDescription>("com.x.a", "B", path));
      out.push_back(std::make_shared<ModuleDescription>("com.x.b", "B2", path));
    }
    // For c.dll it reports success without having added a description, which must not put an entry
    // in the list.
    return name == "c.dll" ? 1 : static_cast<long>(!out.empty());
  });
  manager.SetFolder(root.c_str());
  manager.Scan(1);
  // Just the repeated identifier is dropped, not the file that brought it: b.dll still contributes
  // com.x.b.
  EXPECT_EQ(Uids(manager), (std::vector<std::string>{"com.x.a", "com.x.b"}));
  EXPECT_EQ(std::string(manager.FindModuleByUID("com.x.a")->GetName().c_str()), "A");
  EXPECT_EQ(std::string(manager.FindModuleByUID("com.x.b")->GetPath().c_str()), root + "b.dll");
  // Identifiers are compared with their case, unlike extensions and resource names.
  EXPECT_FALSE(manager.FindModuleByUID("COM.X.A"));
  const std::vector<::QOR::Test::CapturedEntry> entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  // Compared up to the comma only, since the line number in ModuleManager.cpp follows.
  EXPECT_EQ(entries[0].text.rfind("QORFoundation: Already existing module UID found in: " + root +
                                      "b.dll -> (ModuleManager.cpp, ",
                                  0),
            0u)
      << entries[0].text;
}

// ---- The identifier resource ----

struct UidCase {
  const char* name;
  std::string text;
  // True as soon as one line could be read, even if a later one is faulty.
  bool answer;
  std::vector<std::pair<std::string, std::string>> expected;  // (name, uid)
  // Number of log lines expected in total; a faulty line costs one.
  size_t messages;
};

TEST(ModuleManager, ParseModuleUIDsTable) {
  // Parsing ends at the first faulty line: in the second case the blank line costs one message and
  // "Two" is lost, but "One" stays and the answer is true. A second colon ends the identifier, so
  // ":extra" is cut off, while the blank after the first colon belongs to it. In the last case the
  // explicit length of 8 puts the NUL into the resource, and "B:2" behind it is passed over
  // without a message.
  const std::vector<UidCase> cases = {
      {"two CRLF lines", "One:com.x.a\r\nTwo:com.x.b\r\n", true,
       {{"One", "com.x.a"}, {"Two", "com.x.b"}}, 0},
      {"a blank line in the middle", "One:com.x.a\n\nTwo:com.x.b", true, {{"One", "com.x.a"}}, 1},
      {"no colon", "NoColonHere", false, {}, 1},
      {"an empty line", "", false, {}, 1},
      {"a leading colon", ":com.x.a", false, {}, 1},
      {"no uid after the colon", "One:", false, {}, 1},
      {"a blank after the colon and a second colon", "One: com.x.a:extra\r", true,
       {{"One", " com.x.a"}}, 0},
      {"mixed line ends", "A:1\rB:2\nC:3\r\n", true, {{"A", "1"}, {"B", "2"}, {"C", "3"}}, 0},
      {"text ends at a NUL", std::string("A:1\n\0B:2", 8), true, {{"A", "1"}}, 0},
  };
  for (const UidCase& c : cases) {
    TempFolder temp;
    LogCapture log;
    const std::string path = temp.WriteFile("x.dll", ::QOR::Test::BuildElfWithUIDs(c.text).bytes);
    // The old entry appears in none of the expected lists, so a resource that was found replaces
    // the output even when nothing could be read from it.
    ModuleManager::Descriptions out{std::make_shared<ModuleDescription>("old", "Old", "/old")};
    EXPECT_EQ(ModuleManager::ParseModuleUIDs("QORPLUGINUIDS", path.c_str(), out), c.answer) << c.name;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& description : out) {
      got.emplace_back(description->GetName().c_str(), description->GetUID().c_str());
      EXPECT_EQ(std::string(description->GetPath().c_str()), path);
    }
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(log.Count("Something went wrong when parsing UIDs. Find out more..."), c.messages)
        << c.name;
    // Together with the count above this rules out log lines with any other text.
    EXPECT_EQ(log.Entries().size(), c.messages) << c.name;
  }
}

TEST(ModuleManager, ParseModuleUIDsWithoutALibraryOrResourceLeavesTheOutput) {
  TempFolder temp;
  LogCapture log;
  ModuleManager::Descriptions out{std::make_shared<ModuleDescription>("old", "Old", "/old")};
  EXPECT_FALSE(ModuleManager::ParseModuleUIDs("QORPLUGINUIDS", QOR_TEST_PLUGIN_QOR_TEST_UIDS_MISSING, out));
  EXPECT_FALSE(ModuleManager::ParseModuleUIDs("QORPLUGINUIDS", temp.WriteFile("n.dll", "MZ").c_str(), out));
  // Here the library itself is readable and merely has no resource of that name. In all three
  // calls the output stays as it was, in contrast to a resource that is found but faulty.
  EXPECT_FALSE(ModuleManager::ParseModuleUIDs("OTHER", QOR_TEST_PLUGIN_QOR_TEST_UIDS_GOOD, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->GetUID(), UTF8String("old"));
  EXPECT_TRUE(log.Entries().empty());
}

TEST(ModuleManager, AScanOfRealLibrariesRunsNoneOfTheirCode) {
  TempFolder temp;
  LogCapture log;
  // The marker library's constructor creates this file, so its absence after the scan shows that
  // the library was read and not executed.
  const std::string marker = temp / "constructor-ran";
  ::setenv("QOR_TEST_MARKER_FILE", marker.c_str(), 1);
  const std::string root = temp.MakeFolder("QOR/Plug-ins") + "/";
  temp.MakeFolder("QOR/Plug-ins/sub");
  fs::copy_file(QOR_TEST_PLUGIN_QOR_TEST_MARKER, root + "sub/marker.dll");
  fs::copy_file(QOR_TEST_PLUGIN_QOR_TEST_UIDS_GOOD, root + "good.dll");
  fs::copy_file(QOR_TEST_PLUGIN_QOR_TEST_UIDS_MALFORMED, root + "bad.dll");
  fs::copy_file(QOR_TEST_PLUGIN_QOR_TEST_UIDS_MISSING, root + "none.dll");
  fs::copy_file(QOR_TEST_PLUGIN_QOR_TEST_MODULE, root + "media.mediaaccess");
  temp.WriteFile("QOR/Plug-ins/text.dll", "not a library");

  using namespace std::placeholders;
  // The resource name is fixed here, which leaves the path and the output list as the two
  // arguments that the manager passes to its filter.
  ModuleManager manager(std::bind(&ModuleManager::ParseModuleUIDs, UTF8String("QORPLUGINUIDS"), _1, _2));
  manager.SetFolder(root.c_str());
  manager.Scan(2);
  // "sub" sorts first (shorter), so its module comes first.
  EXPECT_EQ(Uids(manager), (std::vector<std::string>{"com.qor.test.marker", "com.x.a", "com.x.b"}));
  EXPECT_EQ(std::string(manager.FindModuleByUID("com.qor.test.marker")->GetPath().c_str()),
            root + "sub/marker.dll");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(log.Count("Something went wrong when parsing UIDs. Find out more..."), 1u);  // bad.dll
  EXPECT_EQ(log.Entries().size(), 1u);

  // Loading it for execution runs its constructor: the scan above was able to notice.
  std::shared_ptr<ModuleInstance> instance;
  ASSERT_EQ(ModuleInstance::Create((root + "sub/marker.dll").c_str(), instance), kQorError_NoError);
  EXPECT_TRUE(fs::exists(marker));
  instance.reset();
  ::unsetenv("QOR_TEST_MARKER_FILE");

  manager.SetExtensions({"mediaaccess"});
  // Depth 1 is enough, since media.mediaaccess lies directly in the scanned folder. The .dll
  // modules found before are no longer listed.
  manager.Scan(1);
  EXPECT_EQ(Uids(manager), std::vector<std::string>{"com.qor.test.mediaaccess"});
}

}  // namespace
}  // namespace QOR
