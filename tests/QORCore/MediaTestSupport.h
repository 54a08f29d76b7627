// Shared by the media tests: a scriptable reader (QOR::ITemporalMedia) that records its calls and
// counts its destruction, an installer of the reader factory that makes such readers, and a test
// double of the host's media table.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ITemporalMedia.h"
#include "QOR/QORMedia.h"
#include "SFrac64.h"
#include "TemporalMediaProvider.h"

namespace QOR {
namespace Test {

// What a scripted reader answers and writes, and what it saw. Shared between the readers made from
// it and the test, so it outlives every reader.
struct MediaScript {
  // Record throws the chosen exception after logging the call, so a call that throws still appears
  // in calls.
  enum class Throw { kNone, kBadAlloc, kRuntimeError };

  // The answers are independent of the write flags below: a slot can fail with its outputs filled,
  // or succeed with them untouched.
  QorError openAnswer = kQorError_NoError;
  QorError videoFormatAnswer = kQorError_NoError;
  QorError audioFormatAnswer = kQorError_NoError;
  QorError videoFrameAnswer = kQorError_NoError;
  QorError audioFrameAnswer = kQorError_NoError;
  Throw throwing = Throw::kNone;  // every slot but the destructor throws

  SInt32 width = 640;
  SInt32 height = 480;
  SInt32 pixelFormat = 0;
  AvTime videoDuration = AvTime(2.0);
  SFrac64 frameRate = SFrac64(25, 1);
  // Not derived from width and height: 640 * 480 * 4 = 1228800 fits only the default size, so a
  // test that changes the size must set this too.
  SInt32 maxVideoBytes = 640 * 480 * 4;
  SInt32 channels = 2;
  SInt32 sampleRate = 48000;
  SInt32 sampleSize = 2;
  SInt32 sampleFormat = 1;
  AvTime audioDuration = AvTime(2.0);
  // At the defaults, 48000 * 2 * 2 = 192000 bytes a second, so this holds 0.04 seconds of audio.
  SInt32 maxAudioBytes = 7680;
  AvTime frameDuration = AvTime(0.04);
  // The delivered size, chunk start and chunk duration are fixed figures, calculated neither from
  // each other nor from the time asked for.
  SInt32 audioBytesDelivered = 100;
  AvTime chunkStart = AvTime(0.5);
  AvTime chunkDuration = AvTime(0.02);
  // Whether the format slots write their outputs (a reader that fails may leave them).
  bool writeVideoFormat = true;
  bool writeAudioFormat = true;
  // Covers the frame duration and the chunk's start and duration, but not the audio byte count,
  // which is written either way.
  bool writeTimes = true;

  // "OpenFilePath <path>", "GetVideoFrame <num>/<denom> <bytes>", ...
  std::vector<std::string> calls;
  // Equal to destroyed once every reader made from this script has been released.
  int created = 0;
  int destroyed = 0;
  // Stays -1 until GetAudioFrame gets past Record, so a test can tell that no capacity was seen.
  SInt32 lastAudioCapacity = -1;
};

// The overridden methods share one pattern: log the call, which may throw, then write the outputs
// the script allows, then return the scripted answer. Apart from the path, pointers are used
// unchecked, save for the video buffer.
class ScriptedMedia : public ITemporalMedia {
 public:
  explicit ScriptedMedia(std::shared_ptr<MediaScript> inScript) : mScript(std::move(inScript)) {
    ++mScript->created;
  }
  // Counts without going through Record, so destruction is not logged and cannot throw the
  // scripted exception.
  ~ScriptedMedia() override { ++mScript->destroyed; }

  QorError OpenFilePath(const char* inPath) override {
    // Appending a null pointer to a std::string is undefined, so a null path is logged as text.
    Record(std::string("OpenFilePath ") + (inPath != nullptr ? inPath : "(null)"));
    return mScript->openAnswer;
  }
  QorError GetVideoFormat(SInt32* outWidth, SInt32* outHeight, SInt32* outPixelFormat,
                          AvTime* outDuration, SFrac64* outFrameRate,
                          SInt32* outMaxVideoBytes) override {
    // Logging comes first, so a scripted exception leaves the caller's outputs as they were.
    Record("GetVideoFormat");
    if (mScript->writeVideoFormat) {
      *outWidth = mScript->width;
      *outHeight = mScript->height;
      *outPixelFormat = mScript->pixelFormat;
      *outDuration = mScript->videoDuration;
      *outFrameRate = mScript->frameRate;
      *outMaxVideoBytes = mScript->maxVideoBytes;
    }
    return mScript->videoFormatAnswer;
  }
  QorError GetAudioFormat(SInt32* outChannels, SInt32* outSampleRate, SInt32* outSampleSize,
                          SInt32* outSampleFormat, AvTime* outDuration,
                          SInt32* outMaxAudioBytes) override {
    Record("GetAudioFormat");
    if (mScript->writeAudioFormat) {
      *outChannels = mScript->channels;
      *outSampleRate = mScript->sampleRate;
      *outSampleSize = mScript->sampleSize;
      *outSampleFormat = mScript->sampleFormat;
      *outDuration = mScript->audioDuration;
      *outMaxAudioBytes = mScript->maxAudioBytes;
    }
    return mScript->audioFormatAnswer;
  }
  QorError GetVideoFrame(const AvTime* inTime, void* outBuffer, SInt32 inBufferBytes,
                         AvTime* outFrameDuration) override {
    Record("GetVideoFrame " + Text(*inTime) + " " + std::to_string(inBufferBytes));
    // Four known bytes mark the start of the buffer; the rest keeps what the caller had there. A
    // null or shorter buffer is skipped without changing the answer.
    if (outBuffer != nullptr && inBufferBytes >= 4) {
      static const UInt8 kPixel[4] = {1, 2, 3, 4};
      std::memcpy(outBuffer, kPixel, 4);
    }
    if (mScript->writeTimes) *outFrameDuration = mScript->frameDuration;
    return mScript->videoFrameAnswer;
  }
  QorError GetAudioFrame(const AvTime* inTime, SInt32* inOutBufferBytes, void* outBuffer,
                         AvTime* outChunkStart, AvTime* outChunkDuration) override {
    Record("GetAudioFrame " + Text(*inTime));
    // Must be saved before the next line overwrites the in/out count. The scripted size is then
    // reported without comparing it to this capacity, and the buffer is not filled.
    mScript->lastAudioCapacity = *inOutBufferBytes;
    *inOutBufferBytes = mScript->audioBytesDelivered;
    (void)outBuffer;
    if (mScript->writeTimes) {
      *outChunkStart = mScript->chunkStart;
      *outChunkDuration = mScript->chunkDuration;
    }
    return mScript->audioFrameAnswer;
  }

  // Gives the exact fraction without rounding, so expected log lines must name the numerator and
  // denominator that the time holds.
  static std::string Text(const SFrac64& inTime) {
    return std::to_string(inTime.GetNum()) + "/" + std::to_string(inTime.GetDenom());
  }

 private:
  void Record(const std::string& inCall) {
    mScript->calls.push_back(inCall);
    switch (mScript->throwing) {
      case MediaScript::Throw::kNone:
        return;
      case MediaScript::Throw::kBadAlloc:
        throw std::bad_alloc();
      case MediaScript::Throw::kRuntimeError:
        throw std::runtime_error("reader failure");
    }
  }

  std::shared_ptr<MediaScript> mScript;
};

// Installs a reader factory that makes ScriptedMedia readers over one script (or none, answering
// factoryAnswer), and restores the factory before it when it ends. One at a time.
class ReaderFactoryInstaller {
 public:
  explicit ReaderFactoryInstaller(std::shared_ptr<MediaScript> inScript)
      : mScript(std::move(inScript)) {
    // Set before the factory is installed, because Factory uses sCurrent without a null check.
    sCurrent = this;
    mPrevious = SetTemporalMediaReaderFactory(&Factory);
  }
  ~ReaderFactoryInstaller() {
    // The reverse of the constructor: the factory is taken out before sCurrent is cleared, so no
    // request can reach Factory with a null pointer. sCurrent goes back to null and not to an
    // outer installer, which is why only one may live at a time.
    SetTemporalMediaReaderFactory(mPrevious);
    sCurrent = nullptr;
  }
  // sCurrent holds this object's address, and a copy would restore the previous factory a second
  // time.
  ReaderFactoryInstaller(const ReaderFactoryInstaller&) = delete;
  ReaderFactoryInstaller& operator=(const ReaderFactoryInstaller&) = delete;

  // Non-zero: the factory answers it and makes no reader.
  QorError factoryAnswer = kQorError_NoError;
  // "<asset path> | <parent folder>" per request.
  std::vector<std::string> requests;

 private:
  // The factory is a plain function pointer without room for an object, so the installer is found
  // through sCurrent. The request is logged before any refusal.
  static QorError Factory(const UTF8String& inAssetPath, const UTF8String& inParentFolder,
                          std::unique_ptr<ITemporalMedia>& outReader) {
    ReaderFactoryInstaller* self = sCurrent;
    self->requests.push_back(std::string(inAssetPath.c_str()) + " | " + inParentFolder.c_str());
    if (self->factoryAnswer != kQorError_NoError) return self->factoryAnswer;
    // The caller owns the reader before it is opened, so a refused path or an exception still
    // leaves it to be released and counted. Any non-zero openAnswer comes out as
    // kQorError_FileNotFound.
    outReader.reset(new ScriptedMedia(self->mScript));
    // Like the real readers: a reader that refuses its path is handed back with 3.
    return outReader->OpenFilePath(inAssetPath.c_str()) == kQorError_NoError
               ? kQorError_NoError
               : kQorError_FileNotFound;
  }

  static inline ReaderFactoryInstaller* sCurrent = nullptr;
  std::shared_ptr<MediaScript> mScript;
  TemporalMediaReaderFactory mPrevious = nullptr;
};

// A test double of the host's media table: the table is its first member, so the pointer QOR
// passes back identifies the double. Records each call with the first argument it received.
struct FakeHostMedia {
  FakeHostMedia() {
    // The callbacks get back to the double through this pointer, so the code under test must hand
    // over the table with its context intact.
    table.context = this;
    table.GetVideoFormat = &VideoFormat;
    table.GetAudioFormat = &AudioFormat;
    table.GetVideoFrame = &VideoFrame;
    table.GetAudioFrame = &AudioFrame;
  }
  // A copied table would still carry the context of the original, and calls would be recorded
  // there.
  FakeHostMedia(const FakeHostMedia&) = delete;
  FakeHostMedia& operator=(const FakeHostMedia&) = delete;

  HostMediaCallbacks table;
  QorError videoFormatAnswer = kQorError_NoError;
  QorError audioFormatAnswer = kQorError_NoError;
  // Shared by the video and the audio frame callback.
  QorError frameAnswer = kQorError_NoError;
  SInt32 width = 320;
  SInt32 height = 240;
  SFrac64 duration = SFrac64(3, 1);
  SFrac64 frameRate = SFrac64(30000, 1001);
  SInt32 maxVideoBytes = 320 * 240 * 4;
  SInt32 channels = 1;
  SInt32 sampleRate = 44100;
  SInt32 sampleSize = 2;
  SFrac64 audioDuration = SFrac64(3, 1);
  // At the defaults, 44100 * 1 * 2 = 88200 bytes a second, so this is 0.02 seconds of audio.
  SInt32 maxAudioBytes = 1764;

  std::vector<std::string> calls;
  // Grows together with calls: entry i is the table pointer that call i received.
  std::vector<const void*> firstArguments;
  std::vector<const void*> lastPointers;  // the pointer arguments of the last call, in order

 private:
  static FakeHostMedia* From(HostMediaCallbacks* inTable) {
    return static_cast<FakeHostMedia*>(inTable->context);
  }
  // The pointers are kept only to be compared. They may refer to the caller's locals, so they must
  // not be followed after the call.
  void Record(HostMediaCallbacks* inTable, const char* inName,
              std::initializer_list<const void*> inPointers) {
    calls.push_back(inName);
    firstArguments.push_back(inTable);
    lastPointers.assign(inPointers);
  }
  static QorError VideoFormat(HostMediaCallbacks* inTable, SInt32* outWidth, SInt32* outHeight,
                              SInt32* outPixelFormat, SFrac64* outDuration, SFrac64* outFrameRate,
                              SInt32* outMaxVideoBytes) {
    FakeHostMedia* self = From(inTable);
    self->Record(inTable, "GetVideoFormat",
                 {outWidth, outHeight, outPixelFormat, outDuration, outFrameRate, outMaxVideoBytes});
    // Each output is optional here, unlike in ScriptedMedia, so a null shows up in lastPointers
    // instead of crashing the test.
    if (outWidth != nullptr) *outWidth = self->width;
    if (outHeight != nullptr) *outHeight = self->height;
    if (outPixelFormat != nullptr) *outPixelFormat = 0;
    if (outDuration != nullptr) *outDuration = self->duration;
    if (outFrameRate != nullptr) *outFrameRate = self->frameRate;
    if (outMaxVideoBytes != nullptr) *outMaxVideoBytes = self->maxVideoBytes;
    return self->videoFormatAnswer;
  }
  static QorError AudioFormat(HostMediaCallbacks* inTable, SInt32* outChannels,
                              SInt32* outSampleRate, SInt32* outSampleSize,
                              SInt32* outSampleFormat, SFrac64* outDuration,
                              SInt32* outMaxAudioBytes) {
    FakeHostMedia* self = From(inTable);
    self->Record(inTable, "GetAudioFormat",
                 {outChannels, outSampleRate, outSampleSize, outSampleFormat, outDuration,
                  outMaxAudioBytes});
    if (outChannels != nullptr) *outChannels = self->channels;
    if (outSampleRate != nullptr) *outSampleRate = self->sampleRate;
    if (outSampleSize != nullptr) *outSampleSize = self->sampleSize;
    if (outSampleFormat != nullptr) *outSampleFormat = 1;
    if (outDuration != nullptr) *outDuration = self->audioDuration;
    if (outMaxAudioBytes != nullptr) *outMaxAudioBytes = self->maxAudioBytes;
    return self->audioFormatAnswer;
  }
  static QorError VideoFrame(HostMediaCallbacks* inTable, const SFrac64* inTime, void* outBuffer,
                             SInt32 inBufferBytes, SFrac64* outFrameDuration) {
    FakeHostMedia* self = From(inTable);
    self->Record(inTable, "GetVideoFrame", {inTime, outBuffer, outFrameDuration});
    // The byte count is not a pointer, so it joins the log entry just added, as in "GetVideoFrame
    // 307200" for 320 * 240 * 4 bytes.
    self->calls.back() += " " + std::to_string(inBufferBytes);
    return self->frameAnswer;
  }
  static QorError AudioFrame(HostMediaCallbacks* inTable, const SFrac64* inTime,
                             SInt32* inOutBufferBytes, void* outBuffer, SFrac64* outChunkStart,
                             SFrac64* outChunkDuration) {
    FakeHostMedia* self = From(inTable);
    self->Record(inTable, "GetAudioFrame",
                 {inTime, inOutBufferBytes, outBuffer, outChunkStart, outChunkDuration});
    // Nothing is written to the buffer, the count or the times, so the caller finds its own values
    // there afterwards.
    return self->frameAnswer;
  }
};

}  // namespace Test
}  // namespace QOR
