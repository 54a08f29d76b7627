// The data cache's file part: creating, invalidating, writing and finishing a cache file, reading
// record bytes, and loading (with the validation that keeps a damaged file from being trusted).
#include "DataCacheFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FileStream.h"
#include "LittleEndian.h"
#include "Log.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORFoundation";
constexpr UInt32 kOpenReadWrite = FileStream::Binary | FileStream::Out | FileStream::In;
constexpr UInt32 kOpenRead = FileStream::Binary | FileStream::In;
// FileStream::write takes a 32-bit count: larger blocks go in chunks.
constexpr SInt64 kWriteChunk = 1 << 30;
// The smallest footer: the track count and the metadata size.
constexpr SInt64 kMinimumFooterSize = 8;
// The smallest track table entry: key, length and the terminating zero.
constexpr SInt64 kMinimumTrackEntrySize = 9;

// Reads exactly count bytes (a short read fails).
bool ReadFully(FileStream& fs, void* out, SInt64 count) {
  UInt8* bytes = static_cast<UInt8*>(out);
  SInt64 done = 0;
  while (done < count) {
    SInt64 got = 0;
    const SInt64 ask = std::min<SInt64>(count - done, FileStream::kMaxReadCount);
    if (fs.read(bytes + done, ask, &got) != kQorError_NoError || got <= 0) return false;
    done += got;
  }
  return true;
}

bool WriteFully(FileStream& fs, const void* in, SInt64 count) {
  const UInt8* bytes = static_cast<const UInt8*>(in);
  SInt64 done = 0;
  while (done < count) {
    const SInt64 chunk = std::min(count - done, kWriteChunk);
    if (fs.write(bytes + done, static_cast<UInt32>(chunk)) != kQorError_NoError) return false;
    done += chunk;
  }
  return true;
}

// Opens an existing cache file for writing. The stream's read-write open would create a missing
// file, so a file that vanished (or was replaced by an empty one) is refused: a change never
// recreates a deleted cache as zeros.
bool OpenExistingForWrite(const UTF8String& path, FileStream& fs) {
  if (!FileStream::Exists(path.c_str())) return false;
  fs.open(path.c_str(), kOpenReadWrite);
  if (!fs.is_open()) return false;
  SInt64 size = 0;
  if (fs.size(&size) != kQorError_NoError || size < kDataCacheHeaderSize) {
    fs.close();
    return false;
  }
  return true;
}

}  // namespace

// ---- Read-ahead ----

// Reads a file forward through one block: headers are taken from the block, skipped payloads
// only advance the consumed count, and a skip past the block costs a seek instead of a read.
// Right after such a seek only a small probe is read: records too large for the block would
// otherwise have the whole block filled with payload bytes for each header; the block fills
// completely again as soon as the records are small enough to follow one another inside it.
class DataCacheReadAhead {
 public:
  DataCacheReadAhead(FileStream& inFile, SInt64 inBlockSize)
      : mFile(inFile), mBlock(static_cast<size_t>(std::max<SInt64>(inBlockSize, 64))) {}

  bool Take(void* outBytes, SInt64 inCount) {
    if (mHeld - mConsumed >= inCount) {
      std::memcpy(outBytes, mBlock.data() + mConsumed, static_cast<size_t>(inCount));
      mConsumed += inCount;
      return true;
    }
    if (!Refill()) return false;
    if (inCount > static_cast<SInt64>(mBlock.size())) {
      // Larger than the block: what is held, then the rest straight from the file.
      UInt8* out = static_cast<UInt8*>(outBytes);
      std::memcpy(out, mBlock.data(), static_cast<size_t>(mHeld));
      const SInt64 rest = inCount - mHeld;
      mHeld = mConsumed = 0;
      return ReadFully(mFile, out + (inCount - rest), rest);
    }
    if (!Fill(inCount)) return false;
    if (mHeld < inCount) return false;
    std::memcpy(outBytes, mBlock.data(), static_cast<size_t>(inCount));
    mConsumed = inCount;
    return true;
  }

  void Skip(SInt64 inCount) { mConsumed += inCount; }

 private:
  static constexpr SInt64 kProbeBytes = 65536;

  // Keeps the unconsumed bytes at the front, or seeks past a skip that ran beyond the block.
  bool Refill() {
    if (mConsumed <= mHeld) {
      const SInt64 left = mHeld - mConsumed;
      if (left > 0 && mConsumed > 0) {
        std::memmove(mBlock.data(), mBlock.data() + mConsumed, static_cast<size_t>(left));
      }
      mHeld = left;
      mAfterSeek = false;
    } else {
      if (mFile.seekg(mConsumed - mHeld, FileStream::SeekCur) != kQorError_NoError) return false;
      mHeld = 0;
      mAfterSeek = true;
    }
    mConsumed = 0;
    return true;
  }

  // Fills the block, or after a seek at least inNeeded bytes and the probe.
  bool Fill(SInt64 inNeeded) {
    const SInt64 capacity = static_cast<SInt64>(mBlock.size());
    const SInt64 target =
        mAfterSeek ? std::min(capacity, std::max(inNeeded, kProbeBytes)) : capacity;
    while (mHeld < target) {
      SInt64 got = 0;
      const QorError result = mFile.read(mBlock.data() + mHeld, target - mHeld, &got);
      if (result == kQorError_EndOfFile) break;
      if (result != kQorError_NoError || got <= 0) return false;
      mHeld += got;
    }
    return true;
  }

  FileStream& mFile;
  std::vector<UInt8> mBlock;
  SInt64 mHeld = 0;
  SInt64 mConsumed = 0;
  bool mAfterSeek = false;
};

// ---- File operations ----

void DataCacheFile::Reset() {
  mPosition = 0;
  mDataSize = 0;
  mFilename.clear();
  mHeaderValid = true;
  mTypeMap.clear();
  mTypeMapBack.clear();
  mNav.clear();
  mRecordPositions.clear();
  mMetadata.Clear();
  ++mMetadataGeneration;
}

bool DataCacheFile::Create(const UTF8String& inPath) {
  FileStream fs;
  fs.open(inPath.c_str(), FileStream::Binary | FileStream::Out | FileStream::Ate);
  if (!fs.is_open()) return false;
  // The unfinished header and the four bytes that the first record or the footer replaces.
  UInt8 start[12];
  std::memset(start, 0xFF, sizeof(start));
  const bool written = WriteFully(fs, start, sizeof(start));
  const bool closed = fs.close() == kQorError_NoError;
  if (!written || !closed) return false;
  mPosition = 0;
  mDataSize = 0;
  // The file already holds -1: nothing to invalidate before the first change.
  mHeaderValid = false;
  return true;
}

bool DataCacheFile::InvalidateHeader() {
  FileStream fs;
  if (!OpenExistingForWrite(mFilename, fs)) return false;
  if (fs.seekg(0, FileStream::SeekBeg) != kQorError_NoError || fs.tellg() != 0) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  UInt8 header[8];
  std::memset(header, 0xFF, sizeof(header));
  // The header must be on disk before any record byte may overwrite the old footer.
  if (!WriteFully(fs, header, sizeof(header)) || fs.Sync() != kQorError_NoError) return false;
  if (fs.close() != kQorError_NoError) return false;
  mHeaderValid = false;
  return true;
}

bool DataCacheFile::WriteRecordBytes(SInt64 inPosition, const void* inBytes, SInt64 inCount,
                                     const void* inTail, SInt64 inTailCount,
                                     const DataCacheLink* inLinks, size_t inLinkCount) {
  if (inPosition < 0 || inCount < 0 || inTailCount < 0 || (inTailCount > 0 && inTail == nullptr) ||
      (inLinkCount > 0 && inLinks == nullptr)) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  for (size_t i = 0; i < inLinkCount; ++i) {
    if (inLinks[i].field < 0 || inLinks[i].field + 8 > inPosition) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      return false;
    }
  }
  if (mHeaderValid && !InvalidateHeader()) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  FileStream fs;
  if (!OpenExistingForWrite(mFilename, fs)) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  const SInt64 offset = inPosition + kDataCacheHeaderSize;
  if (fs.seekg(offset, FileStream::SeekBeg) != kQorError_NoError || fs.tellg() != offset) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  const SInt64 total = inCount + inTailCount;
  if (!WriteFully(fs, inBytes, inCount) || !WriteFully(fs, inTail, inTailCount) ||
      fs.tellg() != offset + total) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  // The links last: each points at a record that is in the file by now.
  for (size_t i = 0; i < inLinkCount; ++i) {
    const SInt64 fieldOffset = inLinks[i].field + kDataCacheHeaderSize;
    UInt8 link[8];
    PutS64(link, inLinks[i].target);
    if (fs.seekg(fieldOffset, FileStream::SeekBeg) != kQorError_NoError ||
        fs.tellg() != fieldOffset || !WriteFully(fs, link, sizeof(link)) ||
        fs.tellg() != fieldOffset + 8) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      return false;
    }
  }
  if (fs.close() != kQorError_NoError) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  mPosition = inPosition + total;
  if (mPosition > mDataSize) mDataSize = mPosition;
  return true;
}

bool DataCacheFile::ReadRecordBytes(SInt64 inPosition, void* outBytes, SInt64 inCount) {
  FileStream fs;
  fs.open(mFilename.c_str(), kOpenRead);
  const SInt64 offset = inPosition + kDataCacheHeaderSize;
  if (!fs.is_open() || fs.seekg(offset, FileStream::SeekBeg) != kQorError_NoError ||
      fs.tellg() != offset) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  if (!ReadFully(fs, outBytes, inCount)) return false;
  mPosition = inPosition + inCount;
  return true;
}

bool DataCacheFile::Finish() {
  FileStream fs;
  if (!OpenExistingForWrite(mFilename, fs)) return false;
  const SInt64 footerStart = mDataSize + kDataCacheHeaderSize;
  if (fs.seekg(footerStart, FileStream::SeekBeg) != kQorError_NoError ||
      fs.tellg() != footerStart) {
    QOR_ASSERT_FAILED(kComponent, "(SInt64)fs.tellg() == footer_start");
    return false;
  }
  // The footer in one block: N, the track table in ascending key order, M and the metadata.
  std::vector<UInt8> footer;
  UInt8 word[8];
  PutU32(word, static_cast<UInt32>(mTypeMap.size()));
  footer.insert(footer.end(), word, word + 4);
  for (const auto& track : mTypeMap) {
    const UInt32 length = static_cast<UInt32>(track.second.GetByteLength());
    PutU32(word, track.first);
    PutU32(word + 4, length);
    footer.insert(footer.end(), word, word + 8);
    const UInt8* uid = reinterpret_cast<const UInt8*>(track.second.c_str());
    footer.insert(footer.end(), uid, uid + length + 1);
  }
  const SInt32 metadataSize = mMetadata.GetSize();
  PutU32(word, static_cast<UInt32>(metadataSize > 0 ? metadataSize : 0));
  footer.insert(footer.end(), word, word + 4);
  if (metadataSize > 0) {
    footer.insert(footer.end(), mMetadata.GetData(), mMetadata.GetData() + metadataSize);
  }
  if (!WriteFully(fs, footer.data(), static_cast<SInt64>(footer.size())) ||
      fs.Sync() != kQorError_NoError) {
    return false;
  }
  if (fs.seekg(0, FileStream::SeekBeg) != kQorError_NoError || fs.tellg() != 0) {
    QOR_ASSERT_FAILED(kComponent, "(SInt64)fs.tellg() == 0");
    return false;
  }
  PutS64(word, footerStart);
  if (!WriteFully(fs, word, 8) || fs.Sync() != kQorError_NoError) return false;
  if (fs.close() != kQorError_NoError) return false;
  mHeaderValid = true;
  return true;
}

// ---- Loading ----

bool DataCacheFile::Load(SInt32* outError) {
  SInt32 error = kQorError_Failure;
  const char* problem = "it cannot be read";
  const bool loaded = [&]() -> bool {
    FileStream fs;
    fs.open(mFilename.c_str(), kOpenRead);
    if (!fs.is_open()) {
      error = kQorError_FileNotFound;
      problem = "the file does not open for reading";
      return false;
    }
    mTypeMap.clear();
    mTypeMapBack.clear();
    SInt64 fileSize = 0;
    if (fs.size(&fileSize) != kQorError_NoError) {
      error = kQorError_FileNotFound;
      problem = "its size cannot be read";
      return false;
    }
    UInt8 header[8];
    if (!ReadFully(fs, header, sizeof(header))) {
      error = kQorError_InvalidData;
      problem = "it is shorter than its header";
      return false;
    }
    const SInt64 footer = GetS64(header);
    if (footer < 0) {
      error = kQorError_InvalidData;
      problem = "its header marks it unfinished or corrupt";
      return false;
    }
    if (fs.tellg() != kDataCacheHeaderSize) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      error = kQorError_FileNotFound;
      return false;
    }
    if (footer < kDataCacheHeaderSize || footer > fileSize - kMinimumFooterSize) {
      error = kQorError_InvalidData;
      problem = footer < kDataCacheHeaderSize ? "its footer position lies inside its header"
                                              : "its footer position lies past the end of the file";
      return false;
    }
    mDataSize = footer - kDataCacheHeaderSize;
    if (fs.seekg(footer, FileStream::SeekBeg) != kQorError_NoError) {
      error = kQorError_FileNotFound;
      return false;
    }
    if (fs.tellg() != footer) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      error = kQorError_FileNotFound;
      return false;
    }
    {
      DataCacheReadAhead reader(fs, std::min<SInt64>(fileSize - footer, 1 << 20));
      if (!LoadFooter(reader, fileSize, footer, &error)) {
        problem = "its footer (track table or metadata) does not parse";
        return false;
      }
    }
    mNav.assign(mTypeMap.size(), DataCacheNavIndex());
    mRecordPositions.assign(mTypeMap.size(), std::vector<SInt64>());
    if (footer <= kDataCacheHeaderSize) return true;
    if (fs.seekg(kDataCacheHeaderSize, FileStream::SeekBeg) != kQorError_NoError) {
      error = kQorError_FileNotFound;
      return false;
    }
    DataCacheReadAhead reader(fs, std::min<SInt64>(footer - kDataCacheHeaderSize,
                                                   kDataCacheLoadReadAhead));
    if (!LoadRecords(reader, footer)) {
      error = kQorError_InvalidData;
      problem = "its record scan does not end exactly at the footer";
      return false;
    }
    return true;
  }();
  if (loaded) {
    error = kQorError_NoError;
    mPosition = 0;
  } else {
    const UTF8String path = mFilename;
    Reset();
    mFilename = path;
    mLoadProblem = problem;
  }
  if (outError != nullptr) *outError = error;
  return loaded;
}

bool DataCacheFile::LoadFooter(DataCacheReadAhead& inReader, SInt64 inFileSize, SInt64 inFooter,
                               SInt32* outError) {
  *outError = kQorError_InvalidData;
  UInt8 word[8];
  if (!inReader.Take(word, 4)) return false;
  const UInt32 count = GetU32(word);
  SInt64 left = inFileSize - inFooter - kMinimumFooterSize;
  if (static_cast<SInt64>(count) * kMinimumTrackEntrySize > left) return false;
  std::vector<bool> seenKey(count, false);
  std::string uidBytes;
  for (UInt32 i = 0; i < count; ++i) {
    if (!inReader.Take(word, 8)) return false;
    const UInt32 key = GetU32(word);
    const UInt32 length = GetU32(word + 4);
    if (length > kDataCacheMaxUidLength) {
      *outError = kQorError_Failure;
      return false;
    }
    left -= 8 + static_cast<SInt64>(length) + 1;
    if (left < 0) return false;
    uidBytes.resize(length + 1);
    if (!inReader.Take(&uidBytes[0], static_cast<SInt64>(length) + 1)) return false;
    // The UID is the text up to the first zero byte.
    const UTF8String uid(uidBytes.c_str());
    if (key >= count || seenKey[key] || mTypeMapBack.count(uid) != 0) return false;
    seenKey[key] = true;
    mTypeMap[key] = uid;
    mTypeMapBack[uid] = key;
  }
  if (!inReader.Take(word, 4)) return false;
  const UInt32 metadataSize = GetU32(word);
  if (static_cast<SInt64>(metadataSize) > left || metadataSize > 0x7FFFFFFFu) return false;
  mMetadata.Clear();
  ++mMetadataGeneration;
  if (metadataSize >= 4) {
    if (mMetadata.SetData(nullptr, static_cast<SInt32>(metadataSize), true) != kQorError_NoError ||
        mMetadata.GetWritableData() == nullptr) {
      *outError = kQorError_OutOfMemory;
      return false;
    }
    if (!inReader.Take(mMetadata.GetWritableData(), metadataSize)) return false;
    mMetadata.UpdateMagicFromData();
    if (!PropertyList::IsValidPropertyListData(mMetadata.GetData(), mMetadata.GetSize(), nullptr,
                                               nullptr)) {
      mMetadata.Clear();
      return false;
    }
  }
  return true;
}

bool DataCacheFile::LoadRecords(DataCacheReadAhead& inReader, SInt64 inFooter) {
  const UInt32 trackCount = static_cast<UInt32>(mTypeMap.size());
  UInt8 bytes[kDataCacheRecordHeaderSize];
  SInt64 p = kDataCacheHeaderSize;
  while (p < inFooter) {
    if (inFooter - p < kDataCacheRecordHeaderSize) {
      QOR_ASSERT_FAILED(kComponent,
                        "footer_pos - p >= static_cast<SInt32>(sizeof(UInt32)) + "
                        "static_cast<SInt32>(sizeof(UInt32)) + static_cast<SInt32>(sizeof(Float64)) "
                        "+ static_cast<SInt32>(sizeof(SInt64))");
      return false;
    }
    if (!inReader.Take(bytes, kDataCacheRecordHeaderSize)) return false;
    const DataCacheRecordHeader header = DecodeDataCacheRecordHeader(bytes);
    if (header.key >= trackCount || header.size > kDataCacheMaxPayload) return false;
    const SInt64 recordEnd = p + kDataCacheRecordHeaderSize + static_cast<SInt64>(header.size);
    if (recordEnd > inFooter) return false;
    if (!std::isfinite(header.seconds) || header.seconds < 0) return false;
    inReader.Skip(header.size);
    const SInt64 position = p - kDataCacheHeaderSize;
    mNav[header.key].Append(header.seconds, position);
    mRecordPositions[header.key].push_back(position);
    p = recordEnd;
  }
  for (DataCacheNavIndex& nav : mNav) nav.Finish();
  return true;
}

}  // namespace QOR
