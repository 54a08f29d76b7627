// Shared by the plug-in tests: plug-in folders made of the built test plug-in variants, access to a
// loaded copy's call log and configuration, and a test double of QOR::IPluginHost.
//
// Every test installs its variants into a fresh temporary folder, so each test loads its own copies
// of the libraries and starts with their counters and call logs at zero.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../plugins/testplugin/TestPlugin.h"
#include "IPluginHost.h"
#include "PluginInstance.h"
#include "PluginManager.h"
#include "PropertyList.h"
#include "TempFolder.h"

namespace QOR {
namespace Test {

// The built variant named name (testplugin, testplugin_nosdk, ...).
inline std::string TestPluginBuildPath(const std::string& inName) {
  return std::string(QOR_TESTPLUGIN_DIR) + "/" + inName + ".dll";
}

// A temporary parent folder with a plug-ins folder <parent>/QOR/Plug-ins/.
class PluginFolder {
 public:
  PluginFolder() : mFolder(WithSeparator(mTemp.MakeFolder(PluginManager::kPluginsSubfolder))) {}

  // The plug-ins folder, ending with "/".
  const std::string& Folder() const { return mFolder; }
  // Copies the built variant to Folder() + inRelative (folders made on the way); the full path.
  std::string Install(const std::string& inVariant, const std::string& inRelative) const {
    std::filesystem::path target = mFolder + inRelative;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(TestPluginBuildPath(inVariant), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target.string();
  }
  std::string WriteFile(const std::string& inRelative, const std::string& inBytes) const {
    return mTemp.WriteFile(std::string(PluginManager::kPluginsSubfolder) + inRelative, inBytes);
  }
  std::string MakeFolder(const std::string& inRelative) const {
    return WithSeparator(
        mTemp.MakeFolder(std::string(PluginManager::kPluginsSubfolder) + inRelative));
  }

 private:
  static std::string WithSeparator(std::string inFolder) {
    if (inFolder.empty() || inFolder.back() != '/') inFolder += '/';
    return inFolder;
  }

  TempFolder mTemp;
  std::string mFolder;
};

// A reference of the test's own to a loaded test plug-in, through which it reads the call log and
// counters and sets the configuration. Holding it keeps the library loaded.
class TestPluginLibrary {
 public:
  // Loads (or references) the library at inPath.
  explicit TestPluginLibrary(const std::string& inPath) : TestPluginLibrary(inPath, false) {}
  // References the library at inPath only when it is loaded already.
  static std::unique_ptr<TestPluginLibrary> IfLoaded(const std::string& inPath) {
    std::unique_ptr<TestPluginLibrary> library(new TestPluginLibrary(inPath, true));
    if (library->mHandle == nullptr) library.reset();
    return library;
  }
  // True when the library at inPath is loaded in the process.
  static bool IsLoaded(const std::string& inPath) {
    void* handle = ::dlopen(inPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
  }

  ~TestPluginLibrary() {
    if (mHandle != nullptr) ::dlclose(mHandle);
  }
  TestPluginLibrary(const TestPluginLibrary&) = delete;
  TestPluginLibrary& operator=(const TestPluginLibrary&) = delete;

  bool Loaded() const { return mHandle != nullptr; }

  std::vector<std::string> CallLog() const {
    std::vector<char> text(1 << 20);
    Get<TestPluginGetCallLog_Function>(TESTPLUGIN_EXPORT_GET_CALL_LOG)(text.data(), text.size());
    std::vector<std::string> lines;
    std::istringstream in(text.data());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void ResetCallLog() const {
    Get<TestPluginResetCallLog_Function>(TESTPLUGIN_EXPORT_RESET_CALL_LOG)();
  }
  TestPluginCounts Counts() const {
    TestPluginCounts counts{};
    Get<TestPluginGetCounts_Function>(TESTPLUGIN_EXPORT_GET_COUNTS)(&counts);
    return counts;
  }
  // Frees the instances the system left undestroyed (so the sanitizer sees no leak); how many.
  int FreeLiveInstances() const {
    return Get<TestPluginFreeLiveInstances_Function>(TESTPLUGIN_EXPORT_FREE_LIVE_INSTANCES)();
  }
  void SetConfig(const TestPluginConfig* inConfig) const {
    Get<TestPluginSetConfig_Function>(TESTPLUGIN_EXPORT_SET_CONFIG)(inConfig);
  }
  // The configuration of one UID's analyzers (null removes it).
  void SetUidConfig(const char* inUID, const TestPluginUidConfig* inConfig) const {
    Get<TestPluginSetUidConfig_Function>(TESTPLUGIN_EXPORT_SET_UID_CONFIG)(inUID, inConfig);
  }
  // Outputs with 0 as the instance serial (non-zero) or the instance's own (0).
  void SetZeroSerial(int32_t inOn) const {
    Get<TestPluginSetZeroSerial_Function>(TESTPLUGIN_EXPORT_SET_ZERO_SERIAL)(inOn);
  }
  // The bytes of the candidate last offered to an instance of inUID (empty when none).
  std::vector<UInt8> OfferedCandidate(const char* inUID) const {
    auto get = Get<TestPluginGetOfferedCandidate_Function>(TESTPLUGIN_EXPORT_GET_OFFERED_CANDIDATE);
    std::vector<UInt8> bytes(get(inUID, nullptr, 0));
    get(inUID, bytes.data(), bytes.size());
    return bytes;
  }
  // The configuration a library starts with.
  static TestPluginConfig DefaultConfig() {
    return TestPluginConfig{1, 1, 0, 0, 3, 3, 0, -1, 0u, 0};
  }

 private:
  TestPluginLibrary(const std::string& inPath, bool inOnlyIfLoaded)
      : mHandle(
            ::dlopen(inPath.c_str(), RTLD_NOW | RTLD_LOCAL | (inOnlyIfLoaded ? RTLD_NOLOAD : 0))) {}

  template <typename FunctionT>
  FunctionT* Get(const char* inName) const {
    void* address = mHandle != nullptr ? ::dlsym(mHandle, inName) : nullptr;
    if (address == nullptr) throw std::runtime_error(std::string("test plug-in lacks ") + inName);
    return reinterpret_cast<FunctionT*>(address);
  }

  void* mHandle;
};

// A test double of the object that runs a plug-in's feature call. Nested feature calls go, as the
// task does them, to a fresh instance of the plug-in manager per call (so an instance is never
// entered twice); without a manager they answer the canned code and result.
class FakePluginHost : public IPluginHost {
 public:
  enum class Throw { kNone, kBadAlloc, kRuntimeError, kOther };

  explicit FakePluginHost(PluginManager* inManager = nullptr) : mManager(inManager) {}

  QorError CallFeatureAlgorithm(const char* inUID, const PropertyList& inParameters,
                                PropertyList& outResult) override {
    mCalls.push_back(std::string("CallFeatureAlgorithm ") + inUID);
    mLastParameters = inParameters;
    ThrowIfAsked();
    if (mManager == nullptr) {
      outResult = mCannedResult;
      return mCannedCode;
    }
    std::shared_ptr<PluginInstance> instance;
    if (mManager->CreatePluginInstance(inUID, instance) != kQorError_NoError) return 1;
    mNestedInstances.push_back(instance);
    const void* bytes = nullptr;
    SInt32 size = 0;
    QorError code = instance->CallFeatureAlgorithm(inUID, nullptr, inParameters.GetData(),
                                                   inParameters.GetSize(), &bytes, &size, this);
    PluginInstance::CopyResult(bytes, size, outResult);
    return code;
  }
  QorError GetFeatureAlgorithmDataFormat(const char* inUID, PropertyList& outParamSchema,
                                         PropertyList& outResultSchema) override {
    mCalls.push_back(std::string("GetFeatureAlgorithmDataFormat ") + inUID);
    ThrowIfAsked();
    outParamSchema = mParamSchema;
    outResultSchema = mResultSchema;
    return mCannedCode;
  }
  QorError GetRawAnalyzerParameters(const char* inUID, PropertyList& outParameters) override {
    mCalls.push_back(std::string("GetRawAnalyzerParameters ") + inUID);
    ThrowIfAsked();
    outParameters = mCannedResult;
    return mCannedCode;
  }
  QorError GetMediaAccessSuite(MediaAccessSuite** outSuite) override {
    mCalls.push_back("GetMediaAccessSuite");
    ThrowIfAsked();
    if (outSuite == nullptr) return kQorError_InvalidParameter;
    *outSuite = mMedia;
    return mMedia != nullptr ? kQorError_NoError : kQorError_NotFound;
  }
  IProgressStatusSuite* GetProgressStatus(SInt32* outError) override {
    mCalls.push_back("GetProgressStatus");
    ThrowIfAsked();
    if (outError != nullptr) *outError = kQorError_NoError;
    return mProgress;
  }

  std::vector<std::string> mCalls;
  PropertyList mLastParameters;
  QorError mCannedCode = kQorError_NoError;
  PropertyList mCannedResult;
  PropertyList mParamSchema;
  PropertyList mResultSchema;
  MediaAccessSuite* mMedia = nullptr;
  IProgressStatusSuite* mProgress = nullptr;
  Throw mThrow = Throw::kNone;

 private:
  void ThrowIfAsked() const {
    switch (mThrow) {
      case Throw::kNone:
        return;
      case Throw::kBadAlloc:
        throw std::bad_alloc();
      case Throw::kRuntimeError:
        throw std::runtime_error("host failure");
      case Throw::kOther:
        throw 42;
    }
  }

  PluginManager* mManager;
  std::vector<std::shared_ptr<PluginInstance>> mNestedInstances;
};

}  // namespace Test
}  // namespace QOR
