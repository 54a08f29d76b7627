// QOR::PluginInstance: one instance handle of a plug-in library and its table of functions.
//
// The instance fetches its PluginSuite through the library's WPluginGetSuite_1, forwards each of
// the system's calls to the matching word with the handle first, hands feature algorithms the host
// table through which they call back (PluginHostSuite, word 0 the calling IPluginHost), and
// destroys the handle through its factory when it ends. It keeps the library loaded while it
// lives, but holds its factory only weakly: an instance that outlives its factory cannot destroy
// its handle and says so.
//
// A word the plug-in left null is never called: a word whose answer the system uses
// (InitializeForIngest, SelectMediaFormat, CallFeatureAlgorithm) answers 20, any other counts as
// having written nothing. An instance is used by one thread at a time; the host callbacks run on
// the thread of the plug-in's CallFeatureAlgorithm and never let an exception reach the plug-in.
#pragma once

#include <memory>

#include "QOR/QORPlugin.h"
#include "QORBasicTypes.h"

namespace QOR {

class DataCacheEx;
class IPluginHost;
class ModuleInstance;
class PluginFactory;
class PropertyList;
class SFrac64;

class PluginInstance {
 public:
  // Makes the instance over a handle from WPluginFactoryCreate_1 and fetches its suite: 0 with the
  // instance in outInstance; otherwise the instance is released again, which destroys the handle
  // (2 without WPluginGetSuite_1, 13 when the instance cannot be allocated).
  static QorError Create(const std::shared_ptr<PluginFactory>& inFactory, void* inHandle,
                         std::shared_ptr<PluginInstance>& outInstance);

  // Copies a plug-in's result bytes into outList; null bytes or a size of 0 or less give the
  // empty list. 13 when the copy cannot be allocated (outList is then empty), else 0.
  static QorError CopyResult(const void* inData, SInt32 inSize, PropertyList& outList);
  // Copies a schema handed out by GetFeatureAlgorithmDataFormat: only a type of 3 with a pointer
  // is a schema, read as a PropertyListHead (magic, data, used size). True when outList received
  // the schema (empty when its bytes are null or its size is 0 or less); false when there is none
  // (outList untouched).
  static bool CopySchema(SInt32 inType, const void* inSchema, PropertyList& outList);

  PluginInstance(const std::shared_ptr<PluginFactory>& inFactory, void* inHandle);
  // Destroys the handle through the factory when it still lives; otherwise logs
  // "ASSERT FAILED: inFactory != 0" and leaves the handle alone. Then releases the library.
  virtual ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  // Resolves WPluginGetSuite_1 (2 when missing) and lets it fill the zeroed suite; fills the host
  // table template. 0.
  virtual QorError GetSuite();
  // Word 1; the four outputs are null and 0 unless the plug-in writes them.
  virtual QorError GetUIDs(const char*** outProvided, SInt32* outProvidedCount,
                           const char*** outRequired, SInt32* outRequiredCount);
  // Word 3 with one PropertyListSuite per UID (null where inParams or its entry is null).
  virtual QorError InitializeForIngest(const char** inUIDs, SInt32 inCount,
                                       PropertyList** inParams);
  // Word 4.
  virtual QorError FinalizeIngest();
  // Word 5 with the suites of the inCount candidates.
  virtual QorError SelectMediaFormat(PropertyList* inCandidates, SInt32 inCount);
  // Word 6; both outputs are 0 unless the plug-in writes them.
  virtual QorError GetFrameWindow(SInt32* outFramesBehind, SInt32* outFramesAhead);
  // Word 7 with pointers to copies of both times. outData and outSizes are the caller's, one entry
  // per provided UID, zeroed by the caller.
  virtual QorError ProcessFrame(const SFrac64& inFrameTime, SInt32 inFrameCount, void** inFrames,
                                const SFrac64& inAudioTime, const void* inAudioData,
                                SInt32 inAudioBytes, const void** outData, SInt32* outSizes);
  // Word 8; the four outputs are 0 unless the plug-in writes them.
  virtual QorError GetFeatureAlgorithmDataFormat(const char* inUID, SInt32* outParamType,
                                                 void** outParamSchema, SInt32* outResultType,
                                                 void** outResultSchema);
  // Word 9 with the data cache's table (null without inCache) and a copy of the host table whose
  // word 0 is inHost. The result outputs are null and 0 unless the plug-in writes them; they stay
  // the plug-in's.
  virtual QorError CallFeatureAlgorithm(const char* inUID, DataCacheEx* inCache,
                                        const void* inParams, SInt32 inParamsSize,
                                        const void** outResult, SInt32* outResultSize,
                                        IPluginHost* inHost);
  // Word 10.
  virtual QorError DeleteTemporaryInfo(const char* inAssetReference, const char* inCacheFilePath);

  // The table the plug-in filled (all null before GetSuite).
  const PluginSuite& GetPluginSuite() const { return mSuite; }
  // The host table template: word 0 null, words 1 to 5 the callbacks below.
  const PluginHostSuite& GetHostSuiteTemplate() const { return mHostTemplate; }

  // The host table's callbacks (words 1 to 5). inHost is word 0: an IPluginHost. A null host, UID
  // or list table answers 2; an exception answers 13 when memory ran out and 11 otherwise, and the
  // output lists are then given back empty (words 4 and 5: the out pointer is null).
  static QorError HostCallFeatureAlgorithm(void* inHost, const char* inUID,
                                           PropertyListSuite* inParams,
                                           PropertyListSuite* outResult);
  static QorError HostGetFeatureAlgorithmDataFormat(void* inHost, const char* inUID,
                                                    PropertyListSuite* outParamSchema,
                                                    PropertyListSuite* outResultSchema);
  static QorError HostGetRawAnalyzerParameters(void* inHost, const char* inUID,
                                               PropertyListSuite* outParams);
  static QorError HostGetMediaAccessSuite(void* inHost, MediaAccessSuite** outSuite);
  static QorError HostGetProgressStatus(void* inHost, IProgressStatusSuite** outSuite);

 private:
  static void DestroyHandle(const std::shared_ptr<PluginFactory>& inFactory, void*& ioHandle);

  void* mHandle;
  std::shared_ptr<ModuleInstance> mModule;
  std::weak_ptr<PluginFactory> mFactory;
  PluginSuite mSuite;
  PluginHostSuite mHostTemplate;
  WPluginGetSuite_1_Function* mGetSuite = nullptr;
  // A handle made by WPluginFactoryCreate_1 is destroyed exactly once, whatever its value.
  bool mOwnsHandle = true;
};

}  // namespace QOR
