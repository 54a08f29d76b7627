// QOR::CExtMediaAccess: a reader over an external media-access module (QOR/QORMediaAccess.h).
//
// One module is bound at a time for the whole process. A Create that finds none bound scans
// <base folder>QOR/MediaAccess/ (the folder itself, not its subfolders) for ".mediaaccess" files,
// loading each candidate to ask its UID, and binds the one with the UID asked for; while it is
// bound it serves every reader, whatever UID is asked for. The module is unloaded when the last
// reader that holds it goes (or at the library's teardown, ReleaseProcessModule, once no reader
// holds it). Every reader gets an object of the module's own; its reading slots forward to the
// module with that object first.
//
// One recursive lock (made on first use, never destroyed) guards the bound module, the scan and
// load, Create, Destroy and ReleaseModule; nothing under it takes any other lock of the library,
// so closing a reader on one thread never blocks a first Create on another. The reading slots run
// on the reader's thread without the lock. Every call into the module is guarded: an exception
// out of it answers 13 for an allocation failure, else 11, and is logged.
#pragma once

#include <memory>

#include "ITemporalMedia.h"
#include "ModuleInstance.h"
#include "ModuleManager.h"
#include "QOR/QORMediaAccess.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

class CExtMediaAccess : public ITemporalMedia {
 public:
  // 2 for a null out (else *outReader becomes null first); 13 without memory; 10 when no module
  // with the UID is in the folder (or the base folder is empty: nothing is scanned) or it does not
  // load; 1 when a required export is missing; the module's answer when it makes no object. On
  // success *outReader is a bound reader whose object exists (not yet opened).
  static QorError Create(const char* inModuleUID, const UTF8String& inBaseFolder,
                         ITemporalMedia** outReader);
  // Releases the reader's object (when one was made) and its module reference. A reader that is
  // not one of these logs "ASSERT FAILED: 0 != pointer" and is left alone.
  static void Destroy(ITemporalMedia* inReader);
  // The library's teardown: drops the process's reference to the bound module, which is unloaded
  // at once unless a reader still holds it (then when the last one goes).
  static void ReleaseProcessModule();
  // Whether a module is bound (for tests).
  static bool IsModuleBound();

  // Binds the reader to the module (see above) and resolves its exports: 0, 10 or 1.
  QorError Bind(const char* inModuleUID, const UTF8String& inBaseFolder);
  // Drops this reader's module reference, and the process's when no other reader holds one; 0.
  QorError ReleaseModule();
  // The scan's filter: loads the library, asks its UID and appends the description; false for a
  // library that does not load or has no UID export (or answers none).
  static bool ProbeModule(const UTF8String& inPath, ModuleManager::Descriptions& outDescriptions);

  ~CExtMediaAccess() override;
  CExtMediaAccess(const CExtMediaAccess&) = delete;
  CExtMediaAccess& operator=(const CExtMediaAccess&) = delete;

  // The reading slots: the module's answer, or 10 when its export is missing (nothing called).
  QorError OpenFilePath(const char* inPath) override;
  QorError GetVideoFormat(SInt32* outWidth, SInt32* outHeight, SInt32* outPixelFormat,
                          AvTime* outDuration, SFrac64* outFrameRate,
                          SInt32* outMaxVideoBytes) override;
  QorError GetAudioFormat(SInt32* outChannels, SInt32* outSampleRate, SInt32* outSampleSize,
                          SInt32* outSampleFormat, AvTime* outDuration,
                          SInt32* outMaxAudioBytes) override;
  QorError GetVideoFrame(const AvTime* inTime, void* outBuffer, SInt32 inBufferBytes,
                         AvTime* outFrameDuration) override;
  QorError GetAudioFrame(const AvTime* inTime, SInt32* inOutBufferBytes, void* outBuffer,
                         AvTime* outChunkStart, AvTime* outChunkDuration) override;

 private:
  CExtMediaAccess() = default;

  WExtMediaAccess_GetNewMediaAccessObject_1_Function* mGetNewObject = nullptr;
  WExtMediaAccess_ReleaseMediaAccessObject_1_Function* mReleaseObject = nullptr;
  WExtMediaAccess_OpenFilePath_1_Function* mOpenFilePath = nullptr;
  WExtMediaAccess_GetVideoFormat_1_Function* mGetVideoFormat = nullptr;
  WExtMediaAccess_GetAudioFormat_1_Function* mGetAudioFormat = nullptr;
  WExtMediaAccess_GetVideoFrame_1_Function* mGetVideoFrame = nullptr;
  WExtMediaAccess_GetAudioFrame_1_Function* mGetAudioFrame = nullptr;
  WExtMediaAccess_SetLogProcessor_1_Function* mSetLogProcessor = nullptr;
  void* mObject = nullptr;
  // The module made mObject (its answer was 0), so it is released once.
  bool mObjectCreated = false;
  std::shared_ptr<ModuleInstance> mModule;
};

}  // namespace QOR
