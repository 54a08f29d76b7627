// What the exports answer when something below them throws: 13 for memory, 11 for anything else,
// with "exception thrown in <export>" logged. The host's C tables here throw on purpose.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "../QORCore/PluginTestSupport.h"
#include "LibraryState.h"
#include "LogCapture.h"
#include "PluginManager.h"
#include "PropertyList.h"
#include "QOR/QORConnector.h"
#include "QORManager.h"
#include "RecordingProgress.h"

namespace QOR {
namespace {

using Test::LogCapture;

enum class Throw { kRuntimeError, kBadAlloc };
Throw gThrow = Throw::kRuntimeError;

// Reads gThrow at call time, so one table can fail in both ways. The export has to catch the
// exception itself, since none may cross the C boundary.
const void* ThrowingGetData(PropertyListSuite*) {
  if (gThrow == Throw::kBadAlloc) throw std::bad_alloc();
  throw std::runtime_error("host table");
}
// Eight bytes have room for one type word and a 4-byte value, so the table does not claim to be
// empty.
SInt32 SizeEight(PropertyListSuite*) { return 8; }

TEST(ExportGuards, AThrowingOptionsTableAnswers11OrForMemory13) {
  PropertyListSuite table{nullptr, &ThrowingGetData, &SizeEight, nullptr};
  LogCapture log;
  // The value -5 marks an untouched handle: both failing opens must leave it as it is.
  SInt32 handle = -5;
  gThrow = Throw::kRuntimeError;
  EXPECT_EQ(11, WConnector_Open_2(0, &handle, &table, nullptr));
  EXPECT_EQ(-5, handle);
  EXPECT_TRUE(log.Contains("QOR: exception thrown in WConnector_Open_2 -> (Exports.cpp, "));
  gThrow = Throw::kBadAlloc;
  EXPECT_EQ(13, WConnector_Open_2(0, &handle, &table, nullptr));
  EXPECT_EQ(13, WConnector_Initialize_1(&table));
  EXPECT_TRUE(log.Contains("exception thrown in WConnector_Initialize_1"));
  EXPECT_EQ(-5, handle);
}

TEST(ExportGuards, AThrowingProgressStepAnswers11) {
  ::QOR::Test::PluginFolder folder;
  folder.Install("testplugin_host", "host.dll");
  // The option takes the folder above the plug-ins subfolder, so that suffix is cut off the path
  // by its length.
  const std::string parent =
      folder.Folder().substr(0, folder.Folder().size() -
                                    std::string(PluginManager::kPluginsSubfolder).size());
  ::QOR::Test::RecordingProgress progress;
  progress.ThrowAtStep(1);
  PropertyList options;
  options.AddStringNamed(QOR_OPTION_PARENT_FOLDER, parent.c_str());
  IProgressStatusSuite* table = progress.Suite();
  // The binary holds the pointer to the progress table, not the table itself, so its size is that
  // of one pointer.
  options.AddBinary(QOR_OPTION_INJECT_PROGRESS_CALLBACK_STORAGE, &table, sizeof(table));
  SInt32 handle = 0;
  ASSERT_EQ(0, WConnector_Open_2(0, &handle, options.GetSuite(), nullptr));
  LogCapture log;
  const void* result = nullptr;
  SInt32 size = 0;
  EXPECT_EQ(11, WConnector_CallFeatureAlgorithmSync_1(handle, nullptr, "test.echo", nullptr, 0,
                                                      &result, &size, nullptr));
  EXPECT_TRUE(log.Contains("exception thrown in WConnector_CallFeatureAlgorithmSync_1"));
  SInt32 remaining = -1;
  // The caught exception leaves the connection open: closing it still succeeds and writes 0 over
  // the -1.
  EXPECT_EQ(0, WConnector_Close_1(handle, &remaining));
  EXPECT_EQ(0, remaining);
}

}  // namespace
}  // namespace QOR
