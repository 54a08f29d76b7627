/*
 * Feeds option lists to ParseOptions and checks three things: the code it answers, the output list
 * it fills and the state it leaves in QORManager and the unload switch. That state outlives a
 * single parse, so the fixture clears it before and after each test, and the table-driven test
 * clears it again for each case. After a reset the plug-ins folder has to be set anew, because the
 * manager instance that held it is gone. The remaining tests cover a sequence of parses that build
 * on each other and a plug-in that cannot be instantiated.
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LibraryState.h"
#include "LogCapture.h"
#include "PluginManager.h"
#include "../QORCore/PluginTestSupport.h"
#include "PropertyPointer.h"
#include "QOR/QORConnector.h"
#include "QORManager.h"

namespace QOR {
namespace {

using Test::LogCapture;
using Test::PluginFolder;

// The checks compare only the addresses of these tables; their function slots are null.
LogProcessorSuite gFirstStorage{};
LogProcessorSuite gSecondStorage{};
IProgressStatusSuite gProgress{};

// Stores the pointer's own bytes, taken from the address of the parameter, not the table it points
// to. inSize must not exceed sizeof(void*), or the copy would read past the parameter; 4 gives
// half a pointer on a 64-bit build.
void AddPointer(PropertyList& inOutList, const char* inKey, const void* inPointer, SInt32 inSize) {
  inOutList.AddBinary(inKey, &inPointer, inSize);
}

// The UIDs of the output's "available_analyzer_uids" node; "<none>" without the node.
std::vector<std::string> AvailableUIDs(const PropertyList& inOutput) {
  std::vector<std::string> uids;
  if (inOutput.Count() != 1) return {"<none>"};
  PropertyList outer = inOutput[0].GetNode();
  const PropertyPointer node = outer[QOR_RESULT_AVAILABLE_ANALYZER_UIDS];
  if (!node.IsNode()) return {"<none>"};
  PropertyList entries = node.GetNode();
  for (SInt32 i = 0; i < entries.Count(); ++i) uids.push_back(entries[i].GetString());
  return uids;
}

class OptionsTest : public ::testing::Test {
 protected:
  // mFolder is declared before mPluginPath and so is already constructed when Install runs on it.
  OptionsTest() : mPluginPath(mFolder.Install("testplugin_host", "host.dll")) {
    Reset();
    QORManager::Instance()->SetPluginsFolder(UTF8String(Parent().c_str()));
  }
  // The body runs before the members are destroyed, so the manager instance is gone before the
  // temporary folders are.
  ~OptionsTest() override { Reset(); }
  // Brings the process-wide state to a known start: no external log storage, unloading switched
  // on, no manager instance. The next call of Instance() then begins afresh.
  static void Reset() {
    QORManager::SetExternalLogStorage(nullptr);
    SetUnloadPlugins(true);
    QORManager::DestroyInstance();
  }
  // Relies on the folder path ending in kPluginsSubfolder, whose length is cut off the end.
  std::string Parent() const {
    const std::string folder = mFolder.Folder();
    return folder.substr(0, folder.size() - std::string(PluginManager::kPluginsSubfolder).size());
  }

  PluginFolder mFolder;
  PluginFolder mEmptyFolder;
  std::string mPluginPath;
};

TEST_F(OptionsTest, AppliesEachOptionInItsOrder) {
  const std::string emptyParent =
      mEmptyFolder.Folder().substr(0, mEmptyFolder.Folder().size() -
                                          std::string(PluginManager::kPluginsSubfolder).size());
  const std::string noPlugins = mEmptyFolder.MakeFolder("../../elsewhere");
  struct Case {
    const char* what;
    std::function<void(PropertyList&)> options;
    QorError expected;
    // May be left null when the answer alone is of interest; the loop tests it before the call.
    std::function<void(const PropertyList&)> check;
  };
  const std::vector<Case> cases = {
      {"an empty list changes nothing", [](PropertyList&) {}, 0,
       [](const PropertyList& out) {
         EXPECT_TRUE(out.IsEmpty());
         EXPECT_EQ(nullptr, QORManager::GetExternalLogStorage());
       }},
      {"a log storage of 4 bytes is refused",
       [](PropertyList& o) { AddPointer(o, QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE, &gFirstStorage, 4); },
       2, [](const PropertyList&) { EXPECT_EQ(nullptr, QORManager::GetExternalLogStorage()); }},
      {"a log storage of pointer size is taken",
       [](PropertyList& o) {
         AddPointer(o, QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE, &gFirstStorage, sizeof(void*));
       },
       0, [](const PropertyList&) { EXPECT_EQ(&gFirstStorage, QORManager::GetExternalLogStorage()); }},
      {"a log storage that is not a binary is refused",
       [](PropertyList& o) { o.AddInt32Named(QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE, 1); }, 2,
       nullptr},
      {"the test with a malformed storage answers the test's result",
       [](PropertyList& o) {
         // This half pointer alone answers 2, as in the case above. Here the later instantiation
         // test replaces that code with its own 0.
         AddPointer(o, QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE, &gFirstStorage, 4);
         o.AddBoolNamed(QOR_OPTION_TEST_PLUGIN_INSTANTIATION, true);
       },
       0,
       [](const PropertyList& out) {
         const std::vector<std::string> uids = AvailableUIDs(out);
         // The comparison covers the order of the UIDs as well as their presence.
         EXPECT_EQ((std::vector<std::string>{"test.echo", "test.code", "test.cache", "test.noop"}),
                   uids);
       }},
      {"a progress table of 2 bytes answers 2 even when the test succeeds",
       [](PropertyList& o) {
         o.AddBoolNamed(QOR_OPTION_TEST_PLUGIN_INSTANTIATION, true);
         // The progress table is judged after the instantiation test, so its 2 wins over the
         // test's 0 while the output keeps the four UIDs.
         AddPointer(o, QOR_OPTION_INJECT_PROGRESS_CALLBACK_STORAGE, &gProgress, 2);
       },
       2, [](const PropertyList& out) { EXPECT_EQ(4u, AvailableUIDs(out).size()); }},
      {"a progress table of pointer size passes",
       [](PropertyList& o) {
         AddPointer(o, QOR_OPTION_INJECT_PROGRESS_CALLBACK_STORAGE, &gProgress, sizeof(void*));
       },
       0, nullptr},
      {"the unload switch as an integer stays",
       [](PropertyList& o) { o.AddInt32Named(QOR_OPTION_UNLOAD_PLUGINS, 0); }, 0,
       [](const PropertyList&) { EXPECT_TRUE(GetUnloadPlugins()); }},
      {"the unload switch as a boolean is taken",
       [](PropertyList& o) { o.AddBoolNamed(QOR_OPTION_UNLOAD_PLUGINS, false); }, 0,
       [](const PropertyList&) { EXPECT_FALSE(GetUnloadPlugins()); }},
      {"the test in a folder without plug-ins gives an empty node",
       [emptyParent](PropertyList& o) {
         o.AddStringNamed(QOR_OPTION_PARENT_FOLDER, emptyParent.c_str());
         o.AddBoolNamed(QOR_OPTION_TEST_PLUGIN_INSTANTIATION, true);
       },
       0, [](const PropertyList& out) { EXPECT_TRUE(AvailableUIDs(out).empty()); }},
      {"a parent folder without plug-ins keeps the earlier plug-ins",
       [noPlugins](PropertyList& o) {
         o.AddStringNamed(QOR_OPTION_PARENT_FOLDER, noPlugins.c_str());
         o.AddBoolNamed(QOR_OPTION_TEST_PLUGIN_INSTANTIATION, true);
       },
       0,
       [noPlugins](const PropertyList& out) {
         // The four UIDs still come from the folder set before the parse, although the manager
         // already reports the new parent folder.
         EXPECT_EQ(4u, AvailableUIDs(out).size());
         EXPECT_EQ(UTF8String(noPlugins.c_str()), QORManager::Instance()->GetParentFolder());
       }},
      {"an empty parent folder is ignored",
       [](PropertyList& o) { o.AddStringNamed(QOR_OPTION_PARENT_FOLDER, ""); }, 0,
       [this](const PropertyList&) {
         EXPECT_EQ(UTF8String(Parent().c_str()), QORManager::Instance()->GetParentFolder());
       }},
      {"a parent folder that is no text is ignored",
       [](PropertyList& o) { o.AddInt32Named(QOR_OPTION_PARENT_FOLDER, 3); }, 0,
       [this](const PropertyList&) {
         EXPECT_EQ(UTF8String(Parent().c_str()), QORManager::Instance()->GetParentFolder());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this a storage or switch set by one case would change the answer of the next: a
    // second, different log storage answers 2 instead of 0.
    Reset();
    QORManager::Instance()->SetPluginsFolder(UTF8String(Parent().c_str()));
    PropertyList options;
    c.options(options);
    PropertyList output;
    EXPECT_EQ(c.expected, ParseOptions(options, output));
    if (c.check) c.check(output);
  }
}

TEST_F(OptionsTest, ASecondStorageReplacesTheFirstAndAnswers2) {
  PropertyList first;
  AddPointer(first, QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE, &gFirstStorage, sizeof(void*));
  PropertyList second;
  AddPointer(second, QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE, &gSecondStorage, sizeof(void*));
  PropertyList none;
  // A null pointer of full size is a well-formed value that removes the storage, unlike a binary
  // of the wrong size, which is refused.
  AddPointer(none, QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE, nullptr, sizeof(void*));
  PropertyList output;
  EXPECT_EQ(0, ParseOptions(first, output));
  EXPECT_EQ(0, ParseOptions(first, output));
  // The code 2 reports that a different storage was already set, yet the new one is installed all
  // the same. Setting the same pointer again, as in the line before, answers 0.
  EXPECT_EQ(2, ParseOptions(second, output));
  EXPECT_EQ(&gSecondStorage, QORManager::GetExternalLogStorage());
  EXPECT_EQ(2, ParseOptions(none, output));
  EXPECT_EQ(nullptr, QORManager::GetExternalLogStorage());
  // Null over null is no change, so the answer returns to 0.
  EXPECT_EQ(0, ParseOptions(none, output));
}

TEST_F(OptionsTest, AFailedInstantiationAnswers1AndNamesTheFile) {
  // The failing library sits beside the working one, so the test can show that one failure does
  // not hide the other plug-ins.
  mFolder.Install("testplugin_failcreate", "failing.dll");
  PropertyList options;
  options.AddStringNamed(QOR_OPTION_PARENT_FOLDER, Parent().c_str());
  options.AddBoolNamed(QOR_OPTION_TEST_PLUGIN_INSTANTIATION, true);
  LogCapture log;
  PropertyList output;
  EXPECT_EQ(1, ParseOptions(options, output));
  EXPECT_TRUE(log.Contains("Plugin with UID=test.failcreate in "));
  EXPECT_TRUE(log.Contains("failing.dll not found !"));
  // Only the failing UID is left out: the answer is 1, but the four working ones are still listed.
  EXPECT_EQ(4u, AvailableUIDs(output).size());
}

}  // namespace
}  // namespace QOR
