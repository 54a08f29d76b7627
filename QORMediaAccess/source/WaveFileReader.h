// QOR::WaveFileReader: the RIFF/WAVE parser and sample reader under the .wav reader.
//
// Accepted: "RIFF" <size> "WAVE", then "fmt " with a size of 16, 18 or 40, a format tag of 1
// (PCM) or 0xFFFE (extensible, whose sub-format must be PCM), 1 or 2 channels; then any chunks
// ("fact", "LIST", "PEAK", "JUNK", "FLLR", ...), each passed over with its pad byte, up to "data".
// The data size is clamped to the bytes the file holds. All sizes are unsigned; the data size and the
// frame count are 64-bit, so a data chunk of up to 4 GiB reads in full.
//
// The file stays open until the reader goes. One owner thread; no lock.
#pragma once

#include "FileStream.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

class WaveFileReader {
 public:
  // The largest product of sample rate and block align (bytes per second) accepted.
  static constexpr SInt64 kMaxBytesPerSecond = 0x7FFFFFFF;

  WaveFileReader() = default;
  WaveFileReader(const WaveFileReader&) = delete;
  WaveFileReader& operator=(const WaveFileReader&) = delete;

  // Parses the header; the answer is also kept as the last error, except that a format other than
  // PCM answers 8 and keeps 21. 3 when the file does not open; 8 for a header that is not as above
  // (also a truncated one, 0 channels, a sample rate of 0, a block align of 0 or not a whole
  // multiple of the channel count, or more than 2^31 - 1 bytes per second); 1 for more than 2
  // channels or a read failure.
  QorError Open(const UTF8String& inPath);
  // 1 when not open or the last error is not 0; else the four values and 0.
  QorError GetFormat(SInt32* outSampleRate, SInt32* outBytesPerSample, SInt64* outFrames,
                     SInt32* outChannels) const;
  // Reads up to inCount bytes of sample data at the read position, never past the end of the data
  // chunk, and advances the position by the bytes read. -1 when nothing could be read: at the end
  // of the data (*outError 0) or after a read failure (*outError 1).
  SInt64 Read(void* outBuffer, SInt64 inCount, QorError* outError = nullptr);
  // Moves the read position to a byte of the sample data (clamped to the data).
  void SetPosition(SInt64 inPosition);

  bool IsOpen() const { return mFile.is_open(); }
  QorError GetLastError() const { return mLastError; }
  SInt32 GetChannels() const { return mChannels; }
  SInt32 GetSampleRate() const { return mSampleRate; }
  SInt32 GetBlockAlign() const { return mBlockAlign; }
  SInt64 GetDataSize() const { return mDataSize; }
  SInt64 GetFrames() const { return mFrames; }
  const UTF8String& GetPath() const { return mPath; }
  // Bytes of sample data read so far.
  SInt64 GetPosition() const { return mReadPosition; }

 private:
  QorError ParseHeader();
  // Exactly inCount bytes: 0, 8 when the file ends first, or the read's code.
  QorError ReadExact(void* outBytes, SInt64 inCount);

  UTF8String mPath;
  SInt32 mChannels = 0;
  SInt32 mSampleRate = 0;
  SInt32 mBlockAlign = 0;
  SInt64 mDataSize = 0;
  SInt64 mFrames = 0;
  QorError mLastError = kQorError_Failure;
  FileStream mFile;
  SInt64 mReadPosition = 0;
  // The file offset of the first sample byte, and whether the file's position is the read
  // position's (it is not after a seek or a failed read).
  SInt64 mDataOffset = 0;
  bool mFileAtPosition = false;
};

}  // namespace QOR
