// CExtMediaAccess: finding and binding a module (scan, probe by loading, one binding for the
// process), sharing and unloading it, the reading slots, failures of modules and what their
// exports throw, the log table modules get, and readers made and dropped on many threads.
#include "CExtMediaAccess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "LogCapture.h"
#include "MediaAccessTestSupport.h"
#include "QorPrinters.h"
#include "TemporalMediaWave.h"

namespace QOR {
namespace {

namespace qt = QOR::Test;

// Runs CExtMediaAccess against module libraries copied into a temporary folder and judges it by
// three kinds of evidence: the codes and values it returns, whether the library is still loaded,
// and the lines the modules write to a call log. The fixture names that log in an environment
// variable and reads the file back to count calls. The binding belongs to the process and not to a
// test, so the teardown has to drop it before the next test starts.
constexpr const char* kGeneric = QOR_MEDIAACCESS_GENERIC_UID;
constexpr const char* kCallLogVariable = "QOR_TEST_MEDIAACCESS_LOG";

using Reader = std::unique_ptr<ITemporalMedia>;

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mCallLog = mTemp / "calls.txt";
    setenv(kCallLogVariable, mCallLog.c_str(), 1);
  }
  void TearDown() override {
    // Local readers are already gone when the test body has returned. A binding left behind would
    // serve the next test without a scan, whatever UID it asked for.
    CExtMediaAccess::ReleaseProcessModule();
    unsetenv(kCallLogVariable);
    EXPECT_FALSE(CExtMediaAccess::IsModuleBound());
  }
  std::string Install(const char* inBuilt, const std::string& inName = "generic.mediaaccess",
                      const std::string& inSubfolder = "") {
    return qt::InstallModule(mTemp, inBuilt, inName, inSubfolder);
  }
  QorError Create(Reader& outReader, const char* inUID = kGeneric) {
    // Starts from a non-null dummy, so a Create that fails without writing its output is noticed:
    // the tests compare the result with null, and 0x1 would not match.
    ITemporalMedia* reader = reinterpret_cast<ITemporalMedia*>(0x1);
    const QorError error = CExtMediaAccess::Create(inUID, qt::ParentFolder(mTemp), &reader);
    // The reader held in outReader before is destroyed only now, so it keeps its module bound
    // during the call above. Tests that need an unbound start reset it first.
    outReader.reset(reader);
    return error;
  }
  // The lines of the modules' call log.
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::ifstream file(mCallLog);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  size_t CallCount(const std::string& inLine) const {
    size_t count = 0;
    for (const std::string& line : Calls()) count += line == inLine ? 1 : 0;
    return count;
  }

  qt::TempFolder mTemp;
  qt::LogCapture mLog;
  std::string mCallLog;
};

TEST_F(ModuleTest, WithoutTheFolderEveryCreateScansAgainAndAnswers10) {
  Reader reader;
  EXPECT_EQ(Create(reader), kQorError_NotFound);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(Create(reader), kQorError_NotFound);
  EXPECT_TRUE(mLog.Contains("QORMediaAccess: " + qt::ModuleFolder(mTemp) +
                            "/: no media-access module with the UID " + kGeneric));
  // Scanned again: a module installed now is found.
  Install(QOR_TEST_MODULE_MA_GENERIC);
  EXPECT_EQ(Create(reader), kQorError_NoError);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(CExtMediaAccess::IsModuleBound());
}

TEST_F(ModuleTest, NullOutAndAnEmptyBaseFolder) {
  Install(QOR_TEST_MODULE_MA_GENERIC);
  EXPECT_EQ(CExtMediaAccess::Create(kGeneric, qt::ParentFolder(mTemp), nullptr),
            kQorError_InvalidParameter);
  // An empty base folder scans nothing, not even the current folder's "QOR/MediaAccess/".
  const std::filesystem::path previous = std::filesystem::current_path();
  // From this folder the relative path "QOR/MediaAccess/" leads to the installed module, so a scan
  // that merely joined it to the empty base would succeed.
  std::filesystem::current_path(mTemp.Path());
  ITemporalMedia* reader = nullptr;
  const QorError error = CExtMediaAccess::Create(kGeneric, UTF8String(), &reader);
  std::filesystem::current_path(previous);
  EXPECT_EQ(error, kQorError_NotFound);
  EXPECT_EQ(reader, nullptr);
  // Covers both calls above: neither the null output nor the empty base got as far as a probe,
  // which would have logged GetModuleUID.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(ModuleTest, TwoReadersShareOneLoadAndTheLastOneUnloadsIt) {
  const std::string path = Install(QOR_TEST_MODULE_MA_GENERIC);
  Reader first, second;
  ASSERT_EQ(Create(first), kQorError_NoError);
  ASSERT_EQ(Create(second), kQorError_NoError);
  EXPECT_EQ(CallCount("ma_generic GetModuleUID"), 1u);  // one scan
  EXPECT_EQ(CallCount("ma_generic GetNewMediaAccessObject"), 2u);
  EXPECT_EQ(CallCount("ma_generic SetLogProcessor"), 2u);
  EXPECT_TRUE(qt::IsLoaded(path));
  // The readers share ownership of the loaded library: dropping one of two changes nothing, and
  // dropping the last ends both the load and the binding without ReleaseProcessModule.
  first.reset();
  EXPECT_TRUE(qt::IsLoaded(path));
  EXPECT_TRUE(CExtMediaAccess::IsModuleBound());
  second.reset();
  EXPECT_FALSE(qt::IsLoaded(path));
  EXPECT_FALSE(CExtMediaAccess::IsModuleBound());
  EXPECT_EQ(CallCount("ma_generic ReleaseMediaAccessObject"), 2u);
  // The next reader scans and binds again.
  ASSERT_EQ(Create(first), kQorError_NoError);
  EXPECT_EQ(CallCount("ma_generic GetModuleUID"), 2u);
}

TEST_F(ModuleTest, ABoundModuleServesEveryUID) {
  const std::string path = Install(QOR_TEST_MODULE_MA_GENERIC);
  Reader generic, other;
  ASSERT_EQ(Create(generic), kQorError_NoError);
  // The UID counts only while scanning. Once a module is bound, even a UID that it does not carry
  // gets that module.
  ASSERT_EQ(Create(other, "com.qor.test.mediaaccess.nobody"), kQorError_NoError);
  EXPECT_EQ(CallCount("ma_generic GetModuleUID"), 1u);
  // Unbound, that UID is found nowhere.
  generic.reset();
  // Both have to go, because either reader alone keeps the binding, and the bound module would
  // then answer the next Create for this UID too.
  other.reset();
  EXPECT_EQ(Create(other, "com.qor.test.mediaaccess.nobody"), kQorError_NotFound);
}

TEST_F(ModuleTest, TheReadingSlotsForwardToTheModulesObject) {
  Install(QOR_TEST_MODULE_MA_GENERIC);
  Reader reader;
  ASSERT_EQ(Create(reader), kQorError_NoError);
  ASSERT_EQ(reader->OpenFilePath("/media/clip.mp4"), kQorError_NoError);
  SInt32 width = 0, height = 0, pixelFormat = -1, maxVideo = 0;
  AvTime duration;
  SFrac64 rate;
  ASSERT_EQ(reader->GetVideoFormat(&width, &height, &pixelFormat, &duration, &rate, &maxVideo),
            kQorError_NoError);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(height, 4);
  EXPECT_EQ(maxVideo, 128);
  EXPECT_EQ(duration, AvTime(2.0));
  std::vector<UInt8> frame(128);
  AvTime frameDuration;
  // 7/25 s is 0.28 s; at 0.04 s a frame this is frame 7, the number expected in the first byte of
  // the picture.
  const AvTime time(7, 25);
  ASSERT_EQ(reader->GetVideoFrame(&time, frame.data(), 128, &frameDuration), kQorError_NoError);
  EXPECT_EQ(frame[0], 7);
  EXPECT_EQ(frameDuration, AvTime(0.04));
  // The end is exclusive: a time equal to the 2.0 s duration has neither picture nor sound, and
  // each slot has its own code for that.
  const AvTime end(2.0);
  EXPECT_EQ(reader->GetVideoFrame(&end, frame.data(), 128, &frameDuration), kQorError_NoVideo);
  SInt32 channels = 0;
  ASSERT_EQ(reader->GetAudioFormat(&channels, nullptr, nullptr, nullptr, nullptr, nullptr),
            kQorError_NoError);
  EXPECT_EQ(channels, 2);
  std::vector<UInt8> audio(1000);
  SInt32 bytes = 1000;
  AvTime start, length;
  ASSERT_EQ(reader->GetAudioFrame(&time, &bytes, audio.data(), &start, &length), kQorError_NoError);
  EXPECT_EQ(bytes, 1000);
  // 7 * 48000 / 25 is 13440 without a remainder, and 13440 samples at 48000 a second are again
  // 0.28 s.
  EXPECT_EQ(start, AvTime(7 * 48000 / 25, 48000));
  EXPECT_EQ(reader->GetAudioFrame(&end, &bytes, audio.data(), &start, &length), kQorError_NoAudio);
}

// A second sink, installed over the capture.
std::vector<std::string> gLaterEntries;
// The log table takes a plain function pointer, which cannot carry a capture, so the messages are
// copied into a global.
SInt32 RecordLater(LogProcessorSuite*, const LogEntry* inEntry) {
  gLaterEntries.emplace_back(inEntry->message);
  return 0;
}
LogProcessorSuite* LaterSink() {
  static LogProcessorSuite sSuite = {nullptr, RecordLater};
  return &sSuite;
}

TEST_F(ModuleTest, EntriesReachTheSinkCurrentWhenTheyAreLogged) {
  Install(QOR_TEST_MODULE_MA_GENERIC);
  Reader reader;
  ASSERT_EQ(Create(reader), kQorError_NoError);
  // The sink replaced after the module got its table: the entry reaches the new one.
  gLaterEntries.clear();
  const LogProcessorSource previous = SetLogProcessorSource(LaterSink);
  const QorError opened = reader->OpenFilePath("/media/one.mp4");
  // Restored before the first ASSERT, which leaves the test at once when it fails and would keep
  // the second sink installed.
  SetLogProcessorSource(previous);
  ASSERT_EQ(opened, kQorError_NoError);
  ASSERT_EQ(gLaterEntries.size(), 1u);
  EXPECT_EQ(gLaterEntries[0], "qor_test_mediaaccess: open /media/one.mp4");
  EXPECT_FALSE(mLog.Contains("qor_test_mediaaccess: open /media/one.mp4"));
  ASSERT_EQ(reader->OpenFilePath("/media/two.mp4"), kQorError_NoError);
  EXPECT_TRUE(mLog.Contains("qor_test_mediaaccess: open /media/two.mp4"));
}

TEST_F(ModuleTest, AModuleWithoutTheOptionalLogExportBinds) {
  Install(QOR_TEST_MODULE_MA_NOLOG);
  Reader reader;
  ASSERT_EQ(Create(reader), kQorError_NoError);
  EXPECT_EQ(reader->OpenFilePath("/media/clip.mp4"), kQorError_NoError);
  EXPECT_EQ(CallCount("ma_nolog SetLogProcessor"), 0u);
}

TEST_F(ModuleTest, AModuleWithoutARequiredExportAnswers1AndIsUnloaded) {
  const std::string path = Install(QOR_TEST_MODULE_MA_NOAUDIOFRAME);
  Reader reader;
  // The module was found but could not be bound, so the answer is kQorError_Failure and not
  // kQorError_NotFound. The failed attempt must leave the library neither loaded nor bound.
  EXPECT_EQ(Create(reader), kQorError_Failure);
  EXPECT_EQ(reader, nullptr);
  EXPECT_FALSE(qt::IsLoaded(path));
  EXPECT_FALSE(CExtMediaAccess::IsModuleBound());
  EXPECT_TRUE(mLog.Contains("lacks a required export"));
}

TEST_F(ModuleTest, AnObjectTheModuleRefusesIsNeverReleased) {
  const std::string path = Install(QOR_TEST_MODULE_MA_CREATE5);
  Reader reader;
  // The module's own code comes back as it is. No object was handed over, so there is nothing to
  // release, but the library still has to be unloaded.
  EXPECT_EQ(Create(reader), 5);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(CallCount("ma_create5 GetNewMediaAccessObject"), 1u);
  EXPECT_EQ(CallCount("ma_create5 ReleaseMediaAccessObject"), 0u);
  EXPECT_FALSE(qt::IsLoaded(path));
}

TEST_F(ModuleTest, AModulesAnswersReachTheCallerUnchanged) {
  Install(QOR_TEST_MODULE_MA_GENERIC);
  Reader reader;
  ASSERT_EQ(Create(reader), kQorError_NoError);
  ASSERT_EQ(reader->OpenFilePath("/media/clip.mp4"), kQorError_NoError);
  // The open of the refusing module answers its code through the reader.
  reader.reset();
  // The binding went with the last reader, so this also shows that releasing with nothing bound is
  // allowed. A module still bound would serve the next Create, and its replacement would not be
  // tried.
  CExtMediaAccess::ReleaseProcessModule();
  std::filesystem::remove_all(qt::ModuleFolder(mTemp));
  Install(QOR_TEST_MODULE_MA_OPEN3);
  ASSERT_EQ(Create(reader), kQorError_NoError);
  EXPECT_EQ(reader->OpenFilePath("/media/clip.mp4"), kQorError_FileNotFound);
}

TEST_F(ModuleTest, SubfoldersNonLibrariesAndModulesWithoutUIDArePassedOver) {
  Install(QOR_TEST_MODULE_MA_GENERIC, "deep.mediaaccess", "sub");
  Reader reader;
  EXPECT_EQ(Create(reader), kQorError_NotFound);
  EXPECT_EQ(CallCount("ma_generic GetModuleUID"), 0u);
  mTemp.WriteFile("QOR/MediaAccess/x.mediaaccess", "not an ELF file at all");
  // In sorted order "a", which has no UID, comes before "b", so the scan has to go on after it.
  // The text file "x" comes last, and its logged load failure shows that the scan continues even
  // past the match in "b".
  Install(QOR_TEST_MODULE_MA_NOUID, "a.mediaaccess");
  const std::string generic = Install(QOR_TEST_MODULE_MA_GENERIC, "b.mediaaccess");
  ASSERT_EQ(Create(reader), kQorError_NoError);
  EXPECT_TRUE(qt::IsLoaded(generic));
  EXPECT_TRUE(mLog.Contains("Failed to load: " + qt::ModuleFolder(mTemp) + "/x.mediaaccess"));
}

TEST_F(ModuleTest, OfTwoModulesWithOneUIDTheFirstInSortedOrderIsBound) {
  const std::string first = Install(QOR_TEST_MODULE_MA_NOLOG, "a.mediaaccess");
  const std::string second = Install(QOR_TEST_MODULE_MA_GENERIC, "b.mediaaccess");
  Reader reader;
  ASSERT_EQ(Create(reader), kQorError_NoError);
  EXPECT_TRUE(qt::IsLoaded(first));
  EXPECT_FALSE(qt::IsLoaded(second));
  EXPECT_TRUE(mLog.Contains("Already existing module UID found in: " + second));
  // Both were probed by loading them, and nothing else of theirs ran.
  EXPECT_EQ(CallCount("ma_nolog GetModuleUID"), 1u);
  EXPECT_EQ(CallCount("ma_generic GetModuleUID"), 1u);
  // One GetModuleUID from each module and one GetNewMediaAccessObject from the bound one make 3.
  // The bound build has no SetLogProcessor to call, and its object is not released while the
  // reader lives.
  EXPECT_EQ(Calls().size(), 3u);  // the two probes and the bound module's object
}

TEST_F(ModuleTest, WhatAModuleThrowsAnswers11AndIsLogged) {
  Install(QOR_TEST_MODULE_MA_THROWS);
  Reader reader;
  ASSERT_EQ(Create(reader), kQorError_NoError);
  EXPECT_EQ(reader->OpenFilePath("/media/clip.mp4"), kQorError_Exception);
  EXPECT_TRUE(mLog.Contains("exception caught in the media-access module's "
                            "WExtMediaAccess_OpenFilePath_1"));
}

TEST_F(ModuleTest, DestroyIsOnlyForModuleReaders) {
  TemporalMediaWave other;
  // The wave reader lives on the stack, so Destroy must not delete it. It logs an assertion
  // instead, and the test keeps running.
  CExtMediaAccess::Destroy(&other);
  EXPECT_TRUE(mLog.Contains("QORMediaAccess: ASSERT FAILED: 0 != pointer"));
}

TEST_F(ModuleTest, TheTeardownDropsTheBindingWhileReadersKeepTheirModule) {
  const std::string path = Install(QOR_TEST_MODULE_MA_GENERIC);
  Reader reader;
  ASSERT_EQ(Create(reader), kQorError_NoError);
  // Binding and load have separate lifetimes: the process lets go of the module here, while the
  // reader still holds it and its object stays usable.
  CExtMediaAccess::ReleaseProcessModule();
  EXPECT_FALSE(CExtMediaAccess::IsModuleBound());
  EXPECT_TRUE(qt::IsLoaded(path));
  ASSERT_EQ(reader->OpenFilePath("/media/clip.mp4"), kQorError_NoError);
  reader.reset();
  EXPECT_FALSE(qt::IsLoaded(path));
  EXPECT_EQ(CallCount("ma_generic ReleaseMediaAccessObject"), 1u);
}

// Readers made, read and dropped on 8 threads while the module binds and unbinds under them.
TEST_F(ModuleTest, ReadersOnManyThreadsBindAndUnbindWithoutARace) {
  // Done before the threads start, because changing the environment while other threads may read
  // it is a data race.
  unsetenv(kCallLogVariable);
  const std::string path = Install(QOR_TEST_MODULE_MA_GENERIC);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop changes it; the rest is captured by reference and outlives the
    // threads, which are joined below.
    threads.emplace_back([&, t]() {
      for (int i = 0; i < 40; ++i) {
        ITemporalMedia* raw = nullptr;
        if (CExtMediaAccess::Create(kGeneric, qt::ParentFolder(mTemp), &raw) != kQorError_NoError) {
          ++failures;
          continue;
        }
        Reader reader(raw);
        std::vector<UInt8> frame(128);
        AvTime duration;
        // i runs from 0 to 39, so the time stays below the 2.0 s end: i = 30 asks for 30/25 = 1.2
        // s and expects 30 in the first byte.
        const AvTime time(i % 50, 25);
        if (reader->OpenFilePath("/media/clip.mp4") != kQorError_NoError ||
            reader->GetVideoFrame(&time, frame.data(), 128, &duration) != kQorError_NoError ||
            frame[0] != static_cast<UInt8>(i % 50)) {
          ++failures;
        }
        // Thread 0 drops the binding at i = 0, 8, 16, 24 and 32 while its own reader is alive and
        // other threads may be creating theirs. Readers made earlier must keep working.
        if (t == 0 && i % 8 == 0) CExtMediaAccess::ReleaseProcessModule();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // No reader is left after the join, so a library still loaded now would mean a load that was not
  // matched by an unload.
  CExtMediaAccess::ReleaseProcessModule();
  EXPECT_FALSE(qt::IsLoaded(path));
}

}  // namespace
}  // namespace QOR
