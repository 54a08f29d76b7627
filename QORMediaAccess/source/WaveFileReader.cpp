/*
 * Parses a RIFF/WAVE header and then serves the sample data behind it as a run of bytes with a
 * read position. Open resets the state, lets ParseHeader walk the chunks through ReadExact, and
 * closes the file again on failure; the format members are filled only once the whole header has
 * passed. SetPosition merely records where to read, and Read does the seek when mFileAtPosition
 * says the file stands elsewhere.
 */
#include "WaveFileReader.h"

#include <cstring>

namespace QOR {

namespace {

constexpr UInt16 kFormatPcm = 1;
constexpr UInt16 kFormatExtensible = 0xFFFE;

// RIFF numbers are little-endian; building them byte by byte works on any host byte order. The
// bytes 0x44 0xAC give 0xAC44, which is 44100.
UInt16 U16At(const UInt8* inBytes) {
  return static_cast<UInt16>(inBytes[0] | (inBytes[1] << 8));
}
UInt32 U32At(const UInt8* inBytes) {
  return static_cast<UInt32>(inBytes[0]) | (static_cast<UInt32>(inBytes[1]) << 8) |
         (static_cast<UInt32>(inBytes[2]) << 16) | (static_cast<UInt32>(inBytes[3]) << 24);
}
bool IsId(const UInt8* inBytes, const char* inId) { return std::memcmp(inBytes, inId, 4) == 0; }

}  // namespace

QorError WaveFileReader::ReadExact(void* outBytes, SInt64 inCount) {
  UInt8* bytes = static_cast<UInt8*>(outBytes);
  SInt64 done = 0;
  while (done < inCount) {
    SInt64 got = 0;
    const QorError error = mFile.read(bytes + done, inCount - done, &got);
    if (error == kQorError_EndOfFile) return kQorError_InvalidData;
    if (error != kQorError_NoError) return error;
    // A read that succeeds without delivering bytes would otherwise keep this loop going forever.
    if (got <= 0) return kQorError_InvalidData;
    done += got;
  }
  return kQorError_NoError;
}

QorError WaveFileReader::Open(const UTF8String& inPath) {
  mFile.close();
  mChannels = mSampleRate = mBlockAlign = 0;
  mDataSize = mFrames = mReadPosition = mDataOffset = 0;
  mFileAtPosition = false;
  mPath = inPath;
  QorError error = mFile.open(inPath.c_str(), FileStream::Binary | FileStream::In);
  if (error == kQorError_NoError && !mFile.is_open()) error = kQorError_FileNotFound;
  if (error == kQorError_NoError) error = ParseHeader();
  // Stored before the mapping below, so GetLastError can still tell an unsupported format from a
  // broken header.
  mLastError = error;
  if (error == kQorError_UnsupportedFormat) error = kQorError_InvalidData;
  if (error != kQorError_NoError) mFile.close();
  return error;
}

QorError WaveFileReader::ParseHeader() {
  UInt8 riff[12];
  QorError error = ReadExact(riff, sizeof(riff));
  if (error != kQorError_NoError) return error;
  if (!IsId(riff, "RIFF") || !IsId(riff + 8, "WAVE")) return kQorError_InvalidData;

  UInt8 chunk[8];
  if ((error = ReadExact(chunk, sizeof(chunk))) != kQorError_NoError) return error;
  const UInt32 fmtSize = U32At(chunk + 4);
  // The first chunk has to be "fmt "; other chunks are passed over only after it.
  if (!IsId(chunk, "fmt ") || (fmtSize != 16 && fmtSize != 18 && fmtSize != 40)) {
    return kQorError_InvalidData;
  }
  UInt8 format[16];
  // Read in steps, so that a refused tag or channel count is reported as such even when the file
  // ends right behind it.
  if ((error = ReadExact(format, 2)) != kQorError_NoError) return error;
  const UInt16 tag = U16At(format);
  if (tag != kFormatPcm && tag != kFormatExtensible) return kQorError_UnsupportedFormat;
  if ((error = ReadExact(format + 2, 2)) != kQorError_NoError) return error;
  const UInt16 channels = U16At(format + 2);
  if (channels > 2) return kQorError_Failure;
  if ((error = ReadExact(format + 4, 12)) != kQorError_NoError) return error;
  const UInt32 sampleRate = U32At(format + 4);
  const UInt16 blockAlign = U16At(format + 12);
  if (fmtSize == 18) {
    UInt8 extensionSize[2];
    if ((error = ReadExact(extensionSize, 2)) != kQorError_NoError) return error;
  }
  if (tag == kFormatExtensible) {
    UInt8 extension[24];
    if ((error = ReadExact(extension, sizeof(extension))) != kQorError_NoError) return error;
    // The sub-format starts 8 bytes in, after the extension size, the valid bits and the channel
    // mask; its first four bytes hold the actual format code.
    if (U32At(extension + 8) != kFormatPcm) return kQorError_UnsupportedFormat;
  }
  // The reads divide by these: refuse what would make them meaningless.
  if (channels == 0 || sampleRate == 0 || blockAlign == 0 || blockAlign < channels ||
      blockAlign % channels != 0 ||
      static_cast<SInt64>(sampleRate) * blockAlign > kMaxBytesPerSecond) {
    return kQorError_InvalidData;
  }

  // Every chunk between "fmt " and "data" ("fact", "LIST", "PEAK", "bext", "JUNK", "cue ",
  // "FLLR" or any other) is passed over by its size. Each iteration moves at least 8 bytes on,
  // and a read past the end of the file refuses it.
  if ((error = ReadExact(chunk, sizeof(chunk))) != kQorError_NoError) return error;
  while (!IsId(chunk, "data")) {
    const UInt32 chunkSize = U32At(chunk + 4);
    if ((error = mFile.seekg(chunkSize, FileStream::SeekCur)) != kQorError_NoError) return error;
    if ((chunkSize & 1u) == 0) {
      if ((error = ReadExact(chunk, sizeof(chunk))) != kQorError_NoError) return error;
    } else {
      // An odd chunk is followed by a pad byte in RIFF, but not every writer adds it: accept
      // "data" right behind the chunk or behind its pad ("data" cannot begin at both).
      UInt8 padded[9];
      // Nine bytes cover a header at either place. If the odd chunk ends at offset 103, an
      // unpadded header fills 103 to 110 and the ninth byte is already sample data, hence the step
      // back by one. A padded header fills 104 to 111 and the file stands right behind it. A chunk
      // other than "data" is taken to be padded.
      if ((error = ReadExact(padded, sizeof(padded))) != kQorError_NoError) return error;
      if (IsId(padded, "data")) {
        std::memcpy(chunk, padded, sizeof(chunk));
        if ((error = mFile.seekg(-1, FileStream::SeekCur)) != kQorError_NoError) return error;
      } else {
        std::memcpy(chunk, padded + 1, sizeof(chunk));
      }
    }
  }
  if (!IsId(chunk, "data")) return kQorError_InvalidData;

  const SInt64 dataOffset = mFile.tellg();
  SInt64 fileSize = 0;
  if (dataOffset < 0) return kQorError_Failure;
  if ((error = mFile.size(&fileSize)) != kQorError_NoError) return error;
  SInt64 dataSize = U32At(chunk + 4);
  // A header that claims 4294967295 bytes in a file of 1044, with the data starting at 44, gives
  // 1000.
  if (dataSize > fileSize - dataOffset) dataSize = fileSize - dataOffset > 0 ? fileSize - dataOffset : 0;

  mChannels = channels;
  // The cast fits: the bytes per second check above, with a block align of at least 1, keeps the
  // rate within 2^31 - 1.
  mSampleRate = static_cast<SInt32>(sampleRate);
  mBlockAlign = blockAlign;
  mDataSize = dataSize;
  // 1002 bytes at a block align of 4 give 250 frames, while mDataSize still counts the 2 bytes
  // left over.
  mFrames = dataSize / blockAlign;
  mDataOffset = dataOffset;
  mReadPosition = 0;
  mFileAtPosition = true;
  return kQorError_NoError;
}

QorError WaveFileReader::GetFormat(SInt32* outSampleRate, SInt32* outBytesPerSample,
                                   SInt64* outFrames, SInt32* outChannels) const {
  if (!mFile.is_open() || mLastError != kQorError_NoError) return kQorError_Failure;
  if (outSampleRate != nullptr) *outSampleRate = mSampleRate;
  if (outBytesPerSample != nullptr) *outBytesPerSample = mBlockAlign / mChannels;
  if (outFrames != nullptr) *outFrames = mFrames;
  if (outChannels != nullptr) *outChannels = mChannels;
  return kQorError_NoError;
}

void WaveFileReader::SetPosition(SInt64 inPosition) {
  if (inPosition < 0) inPosition = 0;
  if (inPosition > mDataSize) inPosition = mDataSize;
  // Setting the current position again changes nothing, so sequential reading goes on without a
  // seek.
  if (inPosition != mReadPosition) {
    mReadPosition = inPosition;
    mFileAtPosition = false;
  }
}

SInt64 WaveFileReader::Read(void* outBuffer, SInt64 inCount, QorError* outError) {
  if (outError != nullptr) *outError = kQorError_NoError;
  if (!mFile.is_open() || outBuffer == nullptr) {
    if (outError != nullptr) *outError = kQorError_Failure;
    return -1;
  }
  SInt64 count = inCount;
  if (count > mDataSize - mReadPosition) count = mDataSize - mReadPosition;
  if (count > FileStream::kMaxReadCount) count = FileStream::kMaxReadCount;
  // At the end of the data this answers -1 with *outError still kQorError_NoError, which is how a
  // caller tells the end from a failure.
  if (count <= 0) return -1;
  if (!mFileAtPosition) {
    if (mFile.seekg(mDataOffset + mReadPosition, FileStream::SeekBeg) != kQorError_NoError) {
      if (outError != nullptr) *outError = kQorError_Failure;
      return -1;
    }
    mFileAtPosition = true;
  }
  UInt8* bytes = static_cast<UInt8*>(outBuffer);
  SInt64 done = 0;
  while (done < count) {
    SInt64 got = 0;
    const QorError error = mFile.read(bytes + done, count - done, &got);
    // A file that ends early is not an error: the bytes got so far are kept and counted.
    if (error == kQorError_EndOfFile || (error == kQorError_NoError && got <= 0)) break;
    if (error != kQorError_NoError) {
      // Where the file stands now is unknown: the next read positions it again.
      // The position stays, so the same bytes are asked for again.
      mFileAtPosition = false;
      if (outError != nullptr) *outError = kQorError_Failure;
      return -1;
    }
    done += got;
  }
  mReadPosition += done;
  return done > 0 ? done : -1;
}

}  // namespace QOR
