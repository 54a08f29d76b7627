#include "TemporalMediaProvider.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "CBoundaryGuard.h"
#include "LogMessage.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";

QorError NoReader(const UTF8String&, const UTF8String&,
                  std::unique_ptr<ITemporalMedia>& outReader) {
  outReader.reset();
  return kQorError_NotFound;
}

UTF8String NoParentFolder() { return UTF8String(); }

std::atomic<TemporalMediaReaderFactory> sReaderFactory{NoReader};
std::atomic<MediaParentFolderSource> sParentFolderSource{NoParentFolder};

TemporalMediaProvider* ProviderOf(MediaAccessSuite* inSuite) {
  return static_cast<TemporalMediaProvider*>(inSuite->context);
}

// An output the caller may leave null: its own storage, else the local.
template <typename T>
T* OrLocal(T* inOutput, T& inLocal) {
  return inOutput != nullptr ? inOutput : &inLocal;
}

void CopyOut(SFrac64* outTime, const AvTime& inTime) {
  if (outTime != nullptr) *outTime = inTime;
}

}  // namespace

QorError CreateTemporalMediaReader(const UTF8String& inAssetPath, const UTF8String& inParentFolder,
                                   std::unique_ptr<ITemporalMedia>& outReader) {
  return sReaderFactory.load()(inAssetPath, inParentFolder, outReader);
}

TemporalMediaReaderFactory SetTemporalMediaReaderFactory(TemporalMediaReaderFactory inFactory) {
  return sReaderFactory.exchange(inFactory != nullptr ? inFactory : NoReader);
}

UTF8String GetMediaParentFolder() { return sParentFolderSource.load()(); }

MediaParentFolderSource SetMediaParentFolderSource(MediaParentFolderSource inSource) {
  return sParentFolderSource.exchange(inSource != nullptr ? inSource : NoParentFolder);
}

TemporalMediaProvider::TemporalMediaProvider() { std::memset(&mSuite, 0, sizeof(mSuite)); }

TemporalMediaProvider::~TemporalMediaProvider() = default;

QorError TemporalMediaProvider::SetAssetPath(const char* inPath) {
  mInfo.mAssetPath = UTF8String(inPath != nullptr ? inPath : "");
  return kQorError_NoError;
}

QorError TemporalMediaProvider::SetDataCachePath(const char* inPath) {
  mInfo.mDataCachePath = UTF8String(inPath != nullptr ? inPath : "");
  return kQorError_NoError;
}

QorError TemporalMediaProvider::SetHostMediaCallbacks(HostMediaCallbacks* inCallbacks) {
  mHostMediaCallbacks = inCallbacks;
  return kQorError_NoError;
}

QorError TemporalMediaProvider::ChooseReader() {
  std::unique_ptr<ITemporalMedia> reader;
  const QorError error =
      CreateTemporalMediaReader(mInfo.mAssetPath, GetMediaParentFolder(), reader);
  // A reader that refused its path is not kept: the next Open asks again.
  if (error != kQorError_NoError) return error;
  if (!reader) return kQorError_NotFound;
  mReader = std::move(reader);
  mReaderPath = mInfo.mAssetPath;
  return kQorError_NoError;
}

void TemporalMediaProvider::ReadFormatsFromHost() {
  HostMediaCallbacks* host = mHostMediaCallbacks;
  SInt32 pixelFormat = 0;
  const QorError video =
      host->GetVideoFormat != nullptr
          ? host->GetVideoFormat(host, &mInfo.mVideoWidth, &mInfo.mVideoHeight, &pixelFormat,
                                 &mInfo.mAssetEndTime, &mInfo.mFrameRate, &mInfo.mMaxVideoBytes)
          : kQorError_NoVideo;
  mInfo.mHasVideo = video != kQorError_NoVideo;
  SInt32 sampleFormat = 0;
  const QorError audio =
      host->GetAudioFormat != nullptr
          ? host->GetAudioFormat(host, &mInfo.mAudioChannels, &mInfo.mAudioSampleRate,
                                 &mInfo.mAudioSampleSize, &sampleFormat, &mInfo.mAudioDuration,
                                 &mInfo.mMaxAudioBytes)
          : kQorError_NoAudio;
  mInfo.mHasAudio = audio != kQorError_NoAudio;
}

void TemporalMediaProvider::ReadFormatsFromReader() {
  SInt32 pixelFormat = 0;
  AvTime videoDuration;
  SFrac64 frameRate;
  const QorError video =
      mReader->GetVideoFormat(&mInfo.mVideoWidth, &mInfo.mVideoHeight, &pixelFormat, &videoDuration,
                              &frameRate, &mInfo.mMaxVideoBytes);
  mInfo.mFrameRate = frameRate;
  mInfo.mHasVideo = video != kQorError_NoVideo;
  SInt32 sampleFormat = 0;
  AvTime audioDuration;
  const QorError audio = mReader->GetAudioFormat(&mInfo.mAudioChannels, &mInfo.mAudioSampleRate,
                                                 &mInfo.mAudioSampleSize, &sampleFormat,
                                                 &audioDuration, &mInfo.mMaxAudioBytes);
  mInfo.mAssetEndTime = videoDuration;
  mInfo.mAudioDuration = audioDuration;
  mInfo.mHasAudio = audio != kQorError_NoAudio;
  if (videoDuration.IsInvalid() && !audioDuration.IsInvalid()) {
    // Audio only: the ingest steps through it in frames of 40 ms.
    mInfo.mFrameDuration = AvTime(0.04);
    mInfo.mMaxVideoBytes = 0;
    mInfo.mAssetEndTime = audioDuration;
  }
}

QorError TemporalMediaProvider::Open(MediaAccessSuite* outSuite, BasicMediaInfo* outInfo) {
  if (outInfo != nullptr) *outInfo = mInfo;
  if (mReader && mReaderPath != mInfo.mAssetPath) {
    mReader.reset();
    mReaderPath.clear();
  }
  if (!mReader && !mInfo.mAssetPath.empty() && mHostMediaCallbacks == nullptr) {
    const QorError error = ChooseReader();
    if (error != kQorError_NoError) return error;
  }
  if (mHostMediaCallbacks == nullptr && !mReader) {
    QOR_LOG_ERROR(kComponent, "no media access module ('framewright') available");
    return kQorError_NotFound;
  }
  if (mHostMediaCallbacks != nullptr) {
    ReadFormatsFromHost();
  } else {
    ReadFormatsFromReader();
  }
  mSuite.context = this;
  mSuite.GetVideoFormat = SuiteGetVideoFormat;
  mSuite.GetAudioFormat = SuiteGetAudioFormat;
  mSuite.GetVideoFrame = SuiteGetVideoFrame;
  mSuite.GetAudioFrame = SuiteGetAudioFrame;
  if (outInfo != nullptr) *outInfo = mInfo;
  if (outSuite != nullptr) *outSuite = mSuite;
  return kQorError_NoError;
}

// ---- The suite -----------------------------------------------------------------------------
// The host's table wins over a reader, as in Open: the formats and the frames come from one source.

QorError TemporalMediaProvider::SuiteGetVideoFormat(MediaAccessSuite* inSuite, SInt32* outWidth,
                                                    SInt32* outHeight, SInt32* outPixelFormat,
                                                    SFrac64* outDuration, SFrac64* outFrameRate,
                                                    SInt32* outMaxVideoBytes) {
  return GuardQorError(
      kComponent, "exception caught in MediaAccessSuite::GetVideoFormat", [&]() -> QorError {
        if (inSuite == nullptr) return kQorError_InvalidParameter;
        TemporalMediaProvider* provider = ProviderOf(inSuite);
        if (provider == nullptr) return kQorError_NotFound;
        if (HostMediaCallbacks* host = provider->mHostMediaCallbacks) {
          if (host->GetVideoFormat == nullptr) return kQorError_NotFound;
          return host->GetVideoFormat(host, outWidth, outHeight, outPixelFormat, outDuration,
                                      outFrameRate, outMaxVideoBytes);
        }
        if (!provider->mReader) return kQorError_NotFound;
        SInt32 width = 0, height = 0, pixelFormat = 0, maxVideoBytes = 0;
        AvTime duration;
        SFrac64 frameRate;
        const QorError error =
            provider->mReader->GetVideoFormat(OrLocal(outWidth, width), OrLocal(outHeight, height),
                                              OrLocal(outPixelFormat, pixelFormat), &duration,
                                              &frameRate, OrLocal(outMaxVideoBytes, maxVideoBytes));
        CopyOut(outDuration, duration);
        CopyOut(outFrameRate, frameRate);
        return error;
      });
}

QorError TemporalMediaProvider::SuiteGetAudioFormat(MediaAccessSuite* inSuite, SInt32* outChannels,
                                                    SInt32* outSampleRate, SInt32* outSampleSize,
                                                    SInt32* outSampleFormat, SFrac64* outDuration,
                                                    SInt32* outMaxAudioBytes) {
  return GuardQorError(
      kComponent, "exception caught in MediaAccessSuite::GetAudioFormat", [&]() -> QorError {
        if (inSuite == nullptr) return kQorError_InvalidParameter;
        TemporalMediaProvider* provider = ProviderOf(inSuite);
        if (provider == nullptr) return kQorError_NotFound;
        if (HostMediaCallbacks* host = provider->mHostMediaCallbacks) {
          if (host->GetAudioFormat == nullptr) return kQorError_NotFound;
          return host->GetAudioFormat(host, outChannels, outSampleRate, outSampleSize,
                                      outSampleFormat, outDuration, outMaxAudioBytes);
        }
        if (!provider->mReader) return kQorError_NotFound;
        SInt32 channels = 0, sampleRate = 0, sampleSize = 0, sampleFormat = 0, maxAudioBytes = 0;
        AvTime duration;
        const QorError error = provider->mReader->GetAudioFormat(
            OrLocal(outChannels, channels), OrLocal(outSampleRate, sampleRate),
            OrLocal(outSampleSize, sampleSize), OrLocal(outSampleFormat, sampleFormat), &duration,
            OrLocal(outMaxAudioBytes, maxAudioBytes));
        CopyOut(outDuration, duration);
        return error;
      });
}

QorError TemporalMediaProvider::SuiteGetVideoFrame(MediaAccessSuite* inSuite, const SFrac64* inTime,
                                                   void* outBuffer, SInt32 inBufferBytes,
                                                   SFrac64* outFrameDuration) {
  return GuardQorError(
      kComponent, "exception caught in MediaAccessSuite::GetVideoFrame", [&]() -> QorError {
        if (inSuite == nullptr) return kQorError_InvalidParameter;
        TemporalMediaProvider* provider = ProviderOf(inSuite);
        if (provider == nullptr) return kQorError_NotFound;
        if (HostMediaCallbacks* host = provider->mHostMediaCallbacks) {
          if (host->GetVideoFrame == nullptr) return kQorError_NotFound;
          return host->GetVideoFrame(host, inTime, outBuffer, inBufferBytes, outFrameDuration);
        }
        if (!provider->mReader) return kQorError_NotFound;
        if (inTime == nullptr) return kQorError_InvalidParameter;
        const AvTime time(*inTime);
        AvTime frameDuration;
        const QorError error =
            provider->mReader->GetVideoFrame(&time, outBuffer, inBufferBytes, &frameDuration);
        CopyOut(outFrameDuration, frameDuration);
        return error;
      });
}

QorError TemporalMediaProvider::SuiteGetAudioFrame(MediaAccessSuite* inSuite, const SFrac64* inTime,
                                                   SInt32* inOutBufferBytes, void* outBuffer,
                                                   SFrac64* outChunkStart,
                                                   SFrac64* outChunkDuration) {
  return GuardQorError(
      kComponent, "exception caught in MediaAccessSuite::GetAudioFrame", [&]() -> QorError {
        if (inSuite == nullptr) return kQorError_InvalidParameter;
        TemporalMediaProvider* provider = ProviderOf(inSuite);
        if (provider == nullptr) return kQorError_NotFound;
        if (HostMediaCallbacks* host = provider->mHostMediaCallbacks) {
          if (host->GetAudioFrame == nullptr) return kQorError_NotFound;
          return host->GetAudioFrame(host, inTime, inOutBufferBytes, outBuffer, outChunkStart,
                                     outChunkDuration);
        }
        if (!provider->mReader) return kQorError_NotFound;
        if (inTime == nullptr) return kQorError_InvalidParameter;
        const AvTime time(*inTime);
        SInt32 bufferBytes = 0;
        AvTime chunkStart;
        AvTime chunkDuration;
        const QorError error = provider->mReader->GetAudioFrame(
            &time, OrLocal(inOutBufferBytes, bufferBytes), outBuffer, &chunkStart, &chunkDuration);
        CopyOut(outChunkStart, chunkStart);
        CopyOut(outChunkDuration, chunkDuration);
        return error;
      });
}

}  // namespace QOR
