// QOR::TemporalMediaProvider: the media source of one task.
//
// The provider chooses and owns a media reader for the task's asset, or, when the host gave media
// callbacks with its connection, forwards to those instead (the host's table always wins). Opening
// it fills the task's BasicMediaInfo and a MediaAccessSuite, through which the ingest reads frames
// and audio and which plug-ins receive through the plug-in host table.
//
// Which reader serves a path is a replaceable function of the core: the media-access layer
// installs the one that knows the .mav and .wav readers and the external module; until then no
// reader is chosen (10) and only host callbacks serve. The parent folder handed to it comes from a
// second replaceable function, installed by the manager that owns the folder. Both are read and
// replaced atomically.
//
// The provider has no lock; it runs on the thread of the task that owns it. Its suite functions
// are C boundaries: they never let an exception out (13 when memory ran out, else 11).
#pragma once

#include <memory>

#include "BasicMediaInfo.h"
#include "ITemporalMedia.h"
#include "QOR/QORMedia.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

// Chooses a reader for inAssetPath and opens it: 0 with the opened reader in outReader; 10 when no
// reader serves the path (outReader empty, nothing logged); 3 when the chosen reader refuses the
// path (the reader may be handed back: the provider deletes it).
using TemporalMediaReaderFactory = QorError (*)(const UTF8String& inAssetPath,
                                                const UTF8String& inParentFolder,
                                                std::unique_ptr<ITemporalMedia>& outReader);
// The parent folder under which media-access modules are looked for (a copy).
using MediaParentFolderSource = UTF8String (*)();

// Calls the installed factory (by default: 10, no reader).
QorError CreateTemporalMediaReader(const UTF8String& inAssetPath, const UTF8String& inParentFolder,
                                   std::unique_ptr<ITemporalMedia>& outReader);
// Installs a factory (null restores the default); answers the one installed before.
TemporalMediaReaderFactory SetTemporalMediaReaderFactory(TemporalMediaReaderFactory inFactory);
// The installed source's answer (by default the empty path).
UTF8String GetMediaParentFolder();
// Installs a source (null restores the default); answers the one installed before.
MediaParentFolderSource SetMediaParentFolderSource(MediaParentFolderSource inSource);

class TemporalMediaProvider {
 public:
  // The module UID the external media-access binding asks for.
  static constexpr const char* kGenericMediaAccessUID = "com.keldo.qor.mediaaccess.generic";

  // No reader, no host table, a zero suite, empty paths.
  TemporalMediaProvider();
  // Deletes the reader.
  ~TemporalMediaProvider();
  TemporalMediaProvider(const TemporalMediaProvider&) = delete;
  TemporalMediaProvider& operator=(const TemporalMediaProvider&) = delete;

  // Copy the text (null: the empty path) into the record; 0.
  QorError SetAssetPath(const char* inPath);
  QorError SetDataCachePath(const char* inPath);
  // The host's media table (null allowed), not owned; 0.
  QorError SetHostMediaCallbacks(HostMediaCallbacks* inCallbacks);

  // Chooses the reader for the asset path (a reader opened on another path is replaced; one whose
  // open failed is deleted, so the next Open tries again), reads the media formats into the record
  // and fills the suite. The caller's record receives the provider's record in every case (as it
  // stood before this call when the open fails), the caller's suite the provider's on success.
  // 10 without a reader or host table ("no media access module ('framewright') available" when
  // the asset path is empty), the factory's 3 or 10, else 0. Only answers 4 and 16 of the format
  // calls clear the presence flags.
  QorError Open(MediaAccessSuite* outSuite, BasicMediaInfo* outInfo);

  const BasicMediaInfo& GetInfo() const { return mInfo; }
  const MediaAccessSuite& GetSuite() const { return mSuite; }
  ITemporalMedia* GetReader() const { return mReader.get(); }

  // The suite's words 1 to 4. Each takes the provider from the block's context word and forwards
  // to the host table (its arguments unchanged) or the reader (null integer outputs replaced by
  // locals, the input time copied, output times preset invalid and copied out whatever the
  // answer). 2 for a null block (or a null input time for a reader), 10 without media behind it.
  static QorError SuiteGetVideoFormat(MediaAccessSuite* inSuite, SInt32* outWidth,
                                      SInt32* outHeight, SInt32* outPixelFormat,
                                      SFrac64* outDuration, SFrac64* outFrameRate,
                                      SInt32* outMaxVideoBytes);
  static QorError SuiteGetAudioFormat(MediaAccessSuite* inSuite, SInt32* outChannels,
                                      SInt32* outSampleRate, SInt32* outSampleSize,
                                      SInt32* outSampleFormat, SFrac64* outDuration,
                                      SInt32* outMaxAudioBytes);
  static QorError SuiteGetVideoFrame(MediaAccessSuite* inSuite, const SFrac64* inTime,
                                     void* outBuffer, SInt32 inBufferBytes,
                                     SFrac64* outFrameDuration);
  static QorError SuiteGetAudioFrame(MediaAccessSuite* inSuite, const SFrac64* inTime,
                                     SInt32* inOutBufferBytes, void* outBuffer,
                                     SFrac64* outChunkStart, SFrac64* outChunkDuration);

 private:
  QorError ChooseReader();
  void ReadFormatsFromHost();
  void ReadFormatsFromReader();

  std::unique_ptr<ITemporalMedia> mReader;
  HostMediaCallbacks* mHostMediaCallbacks = nullptr;
  MediaAccessSuite mSuite;
  BasicMediaInfo mInfo;
  // The asset path mReader was opened on.
  UTF8String mReaderPath;
};

}  // namespace QOR
