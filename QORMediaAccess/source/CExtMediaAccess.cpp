/*
 * Reads media through a library loaded at run time: a folder scan finds it, its exports are
 * resolved to function pointers, and each reader forwards its calls to them with the object the
 * library made for it. Create binds the module first and asks for the object afterwards; Destroy
 * goes the other way, since the release export lives in the library. The bound module is shared
 * through one process-wide pointer, whose use count decides when the library can go. Calls into
 * the library pass through CallModule, which turns exceptions into error codes.
 */
#include "CExtMediaAccess.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "CBoundaryGuard.h"
#include "CriticalSection.h"
#include "Log.h"
#include "LogMessage.h"
#include "ModuleDescription.h"
#include "ModuleLoading.h"
#include "Paths.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORMediaAccess";

// Made on first use and never destroyed, so no late caller meets a destroyed lock.
CriticalSection& MediaAccessLock() {
  static CriticalSection* sLock = new CriticalSection();
  return *sLock;
}

// The process's reference to the bound module; empty while none is bound. Guarded by the lock.
std::shared_ptr<ModuleInstance>& BoundModule() {
  // The pointer itself is never freed, so no static destructor drops the module at exit;
  // ReleaseProcessModule does that explicitly.
  static std::shared_ptr<ModuleInstance>* sModule = new std::shared_ptr<ModuleInstance>();
  return *sModule;
}

// The log table modules get: the library's own, forwarding each entry to the sink current when
// it arrives, so a module may keep it for as long as it is loaded.
SInt32 ForwardModuleLogEntry(LogProcessorSuite*, const LogEntry* inEntry) {
  return GuardQorError(kComponent, "exception caught in the media-access module log table",
                       [&]() -> QorError {
                         if (inEntry == nullptr) return kQorError_InvalidParameter;
                         LogProcessorSuite* sink = GetActiveLogProcessorSuite();
                         // Without a sink the entry is dropped and the module is told 0, so
                         // missing logging is no error to it.
                         if (sink == nullptr || sink->Log == nullptr) return kQorError_NoError;
                         return sink->Log(sink, inEntry);
                       });
}

LogProcessorSuite* ModuleLogTable() {
  // Static, because the module may keep the address. The first member can be null:
  // ForwardModuleLogEntry ignores the suite passed to it.
  static LogProcessorSuite sTable = {nullptr, ForwardModuleLogEntry};
  return &sTable;
}

template <typename Function>
Function* Resolve(OSModuleHandle inHandle, const char* inName) {
  // The cast checks nothing, so the function type and the export name must be paired correctly at
  // each call.
  return reinterpret_cast<Function*>(OSGetProcAddress(inHandle, inName));
}

// A call into the module: whatever it throws is logged and answered (13 or 11).
template <typename Body>
QorError CallModule(const char* inWhat, Body&& inBody) {
  const std::string text = std::string("exception caught in the media-access module's ") + inWhat;
  return GuardQorError(kComponent, text.c_str(), std::forward<Body>(inBody));
}

}  // namespace

bool CExtMediaAccess::IsModuleBound() {
  ScopedLock lock(MediaAccessLock());
  return static_cast<bool>(BoundModule());
}

QorError CExtMediaAccess::Create(const char* inModuleUID, const UTF8String& inBaseFolder,
                                 ITemporalMedia** outReader) {
  if (outReader == nullptr) return kQorError_InvalidParameter;
  *outReader = nullptr;
  // Held to the end, so binding and making the object are one step for other threads. Bind, and
  // the destructor on a failure, take the same recursive lock again.
  ScopedLock lock(MediaAccessLock());
  std::unique_ptr<CExtMediaAccess> reader(new (std::nothrow) CExtMediaAccess());
  if (!reader) return kQorError_OutOfMemory;
  QorError error = reader->Bind(inModuleUID, inBaseFolder);
  // On a failure the unique_ptr deletes the reader, whose destructor gives back the module
  // reference that Bind may have taken; that unloads the library when no other reader uses it.
  if (error != kQorError_NoError) return error;
  CExtMediaAccess* self = reader.get();
  error = CallModule("WExtMediaAccess_GetNewMediaAccessObject_1",
                     [&]() -> QorError { return self->mGetNewObject(&self->mObject); });
  if (error != kQorError_NoError) {
    QOR_LOG_ERROR(kComponent, "the media-access module made no object (error %d)",
                  static_cast<int>(error));
    // The module may have written the pointer before it failed. Clearing it, with mObjectCreated
    // still false, keeps Destroy from handing it to the release export.
    self->mObject = nullptr;
    return error;
  }
  self->mObjectCreated = true;
  *outReader = reader.release();
  return kQorError_NoError;
}

QorError CExtMediaAccess::Bind(const char* inModuleUID, const UTF8String& inBaseFolder) {
  const UTF8String uid(inModuleUID != nullptr ? inModuleUID : "");
  {
    // Covers the test, the scan and the store, so two first readers cannot both bind a module. The
    // scope ends before the exports are resolved, though a call from Create still holds the lock
    // outside.
    ScopedLock lock(MediaAccessLock());
    std::shared_ptr<ModuleInstance>& bound = BoundModule();
    if (!bound) {
      if (inBaseFolder.empty()) {
        QOR_LOG_ERROR(kComponent, "no folder to look for media-access modules in");
        return kQorError_NotFound;
      }
      UTF8String base = inBaseFolder;
      const UTF8String separator = GetPathSeparator();
      const std::string text = base.c_str();
      // back() needs a non-empty text, which the test above ensures. With a separator of "/", both
      // "/data" and "/data/" lead to "/data/QOR/MediaAccess/".
      if (text.back() != '/') base += separator;
      const UTF8String folder = base + "QOR" + separator + "MediaAccess" + separator;
      ModuleManager manager([](const UTF8String& inPath, ModuleManager::Descriptions& outList) {
        return ProbeModule(inPath, outList) ? 1L : 0L;
      });
      // The extension and the folder must be set before Scan, and FindModuleByUID can only match
      // what ProbeModule appended during it.
      manager.SetExtensions({UTF8String(QOR_MEDIAACCESS_EXTENSION)});
      manager.SetFolder(folder);
      manager.Scan(1);
      const std::shared_ptr<ModuleDescription> description = manager.FindModuleByUID(uid);
      if (!description) {
        QOR_LOG_ERROR(kComponent, "%s: no media-access module with the UID %s", folder.c_str(),
                      uid.c_str());
        return kQorError_NotFound;
      }
      std::shared_ptr<ModuleInstance> instance;
      // ProbeModule has let go of its own instance, so the chosen library is opened again by its
      // path.
      if (ModuleInstance::Create(description->GetPath(), instance) != kQorError_NoError) {
        QOR_LOG_ERROR(kComponent, "%s: the media-access module does not load",
                      description->GetPath().c_str());
        return kQorError_NotFound;
      }
      // Stored only after a successful load: a failed attempt leaves nothing bound, and the next
      // reader scans again.
      bound = instance;
    }
    mModule = bound;
  }

  // The reader holds its own reference: the exports stay valid without the lock.
  const OSModuleHandle handle = mModule->GetHandle();
  mGetNewObject = Resolve<WExtMediaAccess_GetNewMediaAccessObject_1_Function>(
      handle, QOR_MEDIAACCESS_EXPORT_GET_NEW_OBJECT);
  mReleaseObject = Resolve<WExtMediaAccess_ReleaseMediaAccessObject_1_Function>(
      handle, QOR_MEDIAACCESS_EXPORT_RELEASE_OBJECT);
  mGetAudioFormat = Resolve<WExtMediaAccess_GetAudioFormat_1_Function>(
      handle, QOR_MEDIAACCESS_EXPORT_GET_AUDIO_FORMAT);
  mGetAudioFrame = Resolve<WExtMediaAccess_GetAudioFrame_1_Function>(
      handle, QOR_MEDIAACCESS_EXPORT_GET_AUDIO_FRAME);
  mGetVideoFormat = Resolve<WExtMediaAccess_GetVideoFormat_1_Function>(
      handle, QOR_MEDIAACCESS_EXPORT_GET_VIDEO_FORMAT);
  mGetVideoFrame = Resolve<WExtMediaAccess_GetVideoFrame_1_Function>(
      handle, QOR_MEDIAACCESS_EXPORT_GET_VIDEO_FRAME);
  mOpenFilePath = Resolve<WExtMediaAccess_OpenFilePath_1_Function>(
      handle, QOR_MEDIAACCESS_EXPORT_OPEN_FILE_PATH);
  mSetLogProcessor = Resolve<WExtMediaAccess_SetLogProcessor_1_Function>(
      handle, QOR_MEDIAACCESS_EXPORT_SET_LOG_PROCESSOR);
  // The log export is left out of this test because it is optional. After this refusal the reader
  // still holds its module reference, which its destructor drops.
  if (mGetNewObject == nullptr || mReleaseObject == nullptr || mGetAudioFormat == nullptr ||
      mGetAudioFrame == nullptr || mGetVideoFormat == nullptr || mGetVideoFrame == nullptr ||
      mOpenFilePath == nullptr) {
    QOR_LOG_ERROR(kComponent, "%s: the media-access module lacks a required export",
                  mModule->GetPath().c_str());
    return kQorError_Failure;
  }
  if (mSetLogProcessor != nullptr) {
    // The answer is ignored: a module that refuses the table still serves. This comes before
    // Create asks for the object, so the module can already log while making it.
    CallModule("WExtMediaAccess_SetLogProcessor_1",
               [&]() -> QorError { return mSetLogProcessor(ModuleLogTable()); });
  }
  return kQorError_NoError;
}

bool CExtMediaAccess::ProbeModule(const UTF8String& inPath,
                                  ModuleManager::Descriptions& outDescriptions) {
  std::shared_ptr<ModuleInstance> instance;
  if (ModuleInstance::Create(inPath, instance) != kQorError_NoError) return false;
  auto* getUID = Resolve<WExtMediaAccess_GetModuleUID_1_Function>(
      instance->GetHandle(), QOR_MEDIAACCESS_EXPORT_GET_MODULE_UID);
  if (getUID == nullptr) return false;
  // The text is copied before the probe's reference unloads the library.
  std::string uid;
  bool answered = false;
  // The guard's answer is not needed: if the export throws or returns null, answered stays false
  // and the candidate is rejected.
  CallModule("WExtMediaAccess_GetModuleUID_1", [&]() -> QorError {
    const char* text = getUID();
    answered = text != nullptr;
    if (answered) uid = text;
    return kQorError_NoError;
  });
  if (!answered) return false;
  outDescriptions.push_back(
      std::make_shared<ModuleDescription>(UTF8String(uid), GetFileName(inPath), inPath));
  return true;
}

// The reader itself is not deleted here; that remains its owner's task. A second call, such as the
// one from the destructor, finds the flag cleared and the module reference gone, and does nothing
// more.
void CExtMediaAccess::Destroy(ITemporalMedia* inReader) {
  ScopedLock lock(MediaAccessLock());
  // Null comes out both for a null argument and for a reader of another class. The cast also works
  // from the destructor, where the object still counts as a CExtMediaAccess.
  CExtMediaAccess* reader = dynamic_cast<CExtMediaAccess*>(inReader);
  if (reader == nullptr) {
    QOR_ASSERT_FAILED(kComponent, "0 != pointer");
    return;
  }
  if (reader->mObjectCreated) {
    // Cleared before the call, so the object is not released twice even when the module throws.
    reader->mObjectCreated = false;
    if (reader->mReleaseObject != nullptr) {
      CallModule("WExtMediaAccess_ReleaseMediaAccessObject_1",
                 [&]() -> QorError { return reader->mReleaseObject(reader->mObject); });
    }
    reader->mObject = nullptr;
  }
  // Must follow the object's release: dropping the last reference unloads the code that
  // mReleaseObject points to.
  reader->ReleaseModule();
}

QorError CExtMediaAccess::ReleaseModule() {
  ScopedLock lock(MediaAccessLock());
  if (!mModule) return kQorError_NoError;
  // The own reference goes first so that the count below shows the others. With two readers the
  // count is 3: the first release leaves 2 and the library stays, the second leaves 1 and it is
  // unloaded. After ReleaseProcessModule the shared pointer is empty and there is nothing left to
  // test.
  mModule.reset();
  std::shared_ptr<ModuleInstance>& bound = BoundModule();
  // Only the process's reference left: the last reader went, the library goes with it.
  if (bound && bound.use_count() == 1) bound.reset();
  return kQorError_NoError;
}

void CExtMediaAccess::ReleaseProcessModule() {
  ScopedLock lock(MediaAccessLock());
  BoundModule().reset();
}

CExtMediaAccess::~CExtMediaAccess() {
  // Deleting a reader is therefore enough to release its object and module, also for one that
  // failed halfway through Create.
  Destroy(this);
  ScopedLock lock(MediaAccessLock());
  mModule.reset();
}

QorError CExtMediaAccess::OpenFilePath(const char* inPath) {
  if (mOpenFilePath == nullptr) return kQorError_NotFound;
  return CallModule("WExtMediaAccess_OpenFilePath_1",
                    [&]() -> QorError { return mOpenFilePath(mObject, inPath); });
}

// The arguments go through unchecked, so whether an out pointer may be null is for the module to
// decide.
QorError CExtMediaAccess::GetVideoFormat(SInt32* outWidth, SInt32* outHeight,
                                         SInt32* outPixelFormat, AvTime* outDuration,
                                         SFrac64* outFrameRate, SInt32* outMaxVideoBytes) {
  if (mGetVideoFormat == nullptr) return kQorError_NotFound;
  return CallModule("WExtMediaAccess_GetVideoFormat_1", [&]() -> QorError {
    return mGetVideoFormat(mObject, outWidth, outHeight, outPixelFormat, outDuration,
                           outFrameRate, outMaxVideoBytes);
  });
}

QorError CExtMediaAccess::GetAudioFormat(SInt32* outChannels, SInt32* outSampleRate,
                                         SInt32* outSampleSize, SInt32* outSampleFormat,
                                         AvTime* outDuration, SInt32* outMaxAudioBytes) {
  if (mGetAudioFormat == nullptr) return kQorError_NotFound;
  return CallModule("WExtMediaAccess_GetAudioFormat_1", [&]() -> QorError {
    return mGetAudioFormat(mObject, outChannels, outSampleRate, outSampleSize, outSampleFormat,
                           outDuration, outMaxAudioBytes);
  });
}

// The buffer size is only passed along; keeping within it is up to the module.
QorError CExtMediaAccess::GetVideoFrame(const AvTime* inTime, void* outBuffer,
                                        SInt32 inBufferBytes, AvTime* outFrameDuration) {
  if (mGetVideoFrame == nullptr) return kQorError_NotFound;
  return CallModule("WExtMediaAccess_GetVideoFrame_1", [&]() -> QorError {
    return mGetVideoFrame(mObject, inTime, outBuffer, inBufferBytes, outFrameDuration);
  });
}

// The byte count is passed by address, so after the call it holds whatever the module left there.
QorError CExtMediaAccess::GetAudioFrame(const AvTime* inTime, SInt32* inOutBufferBytes,
                                        void* outBuffer, AvTime* outChunkStart,
                                        AvTime* outChunkDuration) {
  if (mGetAudioFrame == nullptr) return kQorError_NotFound;
  return CallModule("WExtMediaAccess_GetAudioFrame_1", [&]() -> QorError {
    return mGetAudioFrame(mObject, inTime, inOutBufferBytes, outBuffer, outChunkStart,
                          outChunkDuration);
  });
}

}  // namespace QOR
