// The data cache object: opening and closing, the track registry, appending through the window,
// the "ProcessNext" metadata, and reading and navigation.
#include "DataCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "FileStream.h"
#include "LittleEndian.h"
#include "Log.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORFoundation";
constexpr const char* kProcessNext = "ProcessNext";
constexpr const char* kNumerator = "Numerator";
constexpr const char* kDenominator = "Denominator";

// A stored time back as a time: denominator 10,000,000, truncated toward zero.
AvTime TimeFromSeconds(Float64 inSeconds) { return AvTime(inSeconds); }

// Whether inTime comes later than inLast. Times over different denominators are compared exactly:
// the fractions' own comparison re-denominates the right value to the left one's denominator and
// truncates, so 35/150 s would not count as later than 5/25 s.
bool IsLaterThan(const AvTime& inTime, const AvTime& inLast) {
  if (inTime.GetDenom() == inLast.GetDenom() || inTime.GetDenom() <= 0 || inLast.GetDenom() <= 0) {
    return !(inLast >= inTime);
  }
  return SFrac64::CompareExact(inTime, inLast) > 0;
}

}  // namespace

DataCache::DataCache(SInt32 inFlushThreshold) : mWindow(inFlushThreshold > 0 ? inFlushThreshold : 1) {}

DataCache::~DataCache() {
  // Finishing may run out of memory; the file then keeps its unfinished header.
  try {
    if (!Close()) CloseReadOnly();
  } catch (...) {
    CloseReadOnly();
  }
}

// ---- Opening and closing ----

bool DataCache::Open(const UTF8String& inPath, bool inCreateNew, SInt32* outError) {
  SInt32 error = kQorError_Failure;
  bool opened = false;
  if (IsOpen() && !Close()) {
    if (outError != nullptr) *outError = error;
    return false;
  }
  ResetState();
  if (!inPath.empty()) {
    // Existence by the path itself: a file that exists but cannot be read is refused by the
    // loader rather than emptied by the creation.
    const bool exists = FileStream::Exists(inPath.c_str());
    mOpenPath = inPath;
    mFile.mFilename = inPath;
    if (!exists || inCreateNew) {
      opened = mFile.Create(inPath);
      error = opened ? kQorError_NoError : kQorError_Failure;
    } else {
      opened = mFile.Load(&error);
      if (opened) {
        const size_t tracks = mFile.mTypeMap.size();
        mLastTime.assign(tracks, AvTime::Invalid());
        mLastRecordPosition.assign(tracks, -1);
        // New records of a loaded track link from its last record in file order.
        for (size_t key = 0; key < tracks; ++key) {
          if (!mFile.mRecordPositions[key].empty()) {
            mLastRecordPosition[key] = mFile.mRecordPositions[key].back();
          }
        }
        mIndexedDataSize = mFile.mDataSize;
      }
    }
  }
  if (!opened) ResetState();
  if (outError != nullptr) *outError = error;
  return opened;
}

bool DataCache::Close() {
  if (IsOpen() && (mRecordsAdded || !mFile.mHeaderValid)) {
    if (!Flush()) return false;
    if (!mFile.Finish()) return false;
  }
  ResetState();
  return true;
}

void DataCache::CloseReadOnly() { ResetState(); }

void DataCache::ResetState() {
  mModified = false;
  mRecordsAdded = false;
  mFile.Reset();
  mWindow.EmptyAt(0);
  mLastTime.clear();
  mLastRecordPosition.clear();
  mIndexedDataSize = 0;
  mRecentUid = nullptr;
  mRecentKey = 0;
  mPendingLinks.clear();
  mOpenPath.clear();
  mProcessNextSlots.clear();
}

bool DataCache::Flush() {
  if (mFile.mDataSize < 0) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  mFile.mPosition = mFile.mDataSize;
  return FlushWindow();
}

bool DataCache::FlushWindow() {
  if (!WindowHasUnwritten() && mPendingLinks.empty()) return true;
  if (mWindow.mStart != mFile.mDataSize) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  if (!mFile.WriteRecordBytes(mWindow.mStart, mWindow.mData, mWindow.Held(), nullptr, 0,
                              mPendingLinks.data(), mPendingLinks.size())) {
    return false;
  }
  // Written: the window is empty from here, so a retry never writes these records again.
  mPendingLinks.clear();
  mWindow.EmptyAt(mFile.mDataSize);
  return true;
}

bool DataCache::DropWindowAt(SInt64 inPosition) {
  // Appended records still in the window reach the file before the window is given up.
  if (WindowHasUnwritten() && !FlushWindow()) return false;
  mWindow.EmptyAt(inPosition);
  return true;
}

// ---- Tracks and samples ----

void DataCache::EnsureTrack(const UTF8String& inUid) {
  if (mFile.mTypeMapBack.count(inUid) != 0) return;
  const UInt32 key = static_cast<UInt32>(mFile.mTypeMap.size());
  mFile.mTypeMap[key] = inUid;
  mFile.mTypeMapBack[inUid] = key;
  // Any time of 0 or more is later than the first sample's predecessor.
  mLastTime.push_back(AvTime(-1.0));
  mLastRecordPosition.push_back(-1);
  mFile.mNav.resize(mFile.mTypeMap.size());
  mFile.mRecordPositions.resize(mFile.mTypeMap.size());
}

SInt32 DataCache::GetKeyFromUid(const UTF8String& inUid) const {
  const auto it = mFile.mTypeMapBack.find(inUid);
  if (it == mFile.mTypeMapBack.end()) {
    QOR_LOG_ERROR(kComponent, "DataCache::GetKeyFromUid - unknown uid");
    return -1;
  }
  return static_cast<SInt32>(it->second);
}

UTF8String DataCache::GetUidFromKey(SInt32 inKey) const {
  if (ValidKey(inKey)) {
    const auto it = mFile.mTypeMap.find(static_cast<UInt32>(inKey));
    if (it != mFile.mTypeMap.end()) return it->second;
  }
  QOR_ASSERT_FAILED(kComponent, "false");
  return UTF8String();
}

bool DataCache::HasUid(const UTF8String& inUid) const {
  return mFile.mTypeMapBack.count(inUid) != 0;
}

bool DataCache::IsEmpty() const { return mWindow.Held() == 0 && mFile.mDataSize == 0; }

SInt64 DataCache::GetSize() const { return std::max(mWindow.mEnd, mFile.mDataSize); }

QorError DataCache::GetFilename(const char** outPath) const {
  if (outPath == nullptr) return kQorError_InvalidParameter;
  *outPath = mOpenPath.c_str();
  return kQorError_NoError;
}

bool DataCache::AddSample(const DataCacheSample& inSample) {
  return AddSampleData(inSample.GetUid(), inSample.GetTime(), inSample.GetSize(),
                       inSample.GetData());
}

bool DataCache::AddSampleData(const UTF8String& inUid, const AvTime& inTime, SInt32 inSize,
                              const void* inData) {
  return AppendRecord(inUid, inTime, inTime.GetFloat64(), inSize, inData);
}

bool DataCache::AddStoredSample(const DataCacheSample& inSample, Float64 inStoredSeconds) {
  return AppendRecord(inSample.GetUid(), inSample.GetTime(), inStoredSeconds, inSample.GetSize(),
                      inSample.GetData());
}

bool DataCache::AppendRecord(const UTF8String& inUid, const AvTime& inTime, Float64 inSeconds,
                             SInt32 inSize, const void* inData) {
  mModified = true;
  if (!IsOpen() || inSize < 0 || inTime.GetDenom() <= 0) return false;
  // Before 0 s: with a positive denominator, exactly a negative numerator.
  if (inTime.GetNum() < 0) return false;

  // The track: samples mostly come in runs of one track, so the last one added is tried first.
  bool newTrack = false;
  UInt32 key = 0;
  if (mRecentUid != nullptr && *mRecentUid == inUid) {
    key = mRecentKey;
  } else {
    const auto it = mFile.mTypeMapBack.find(inUid);
    if (it != mFile.mTypeMapBack.end()) {
      key = it->second;
    } else {
      newTrack = true;
      EnsureTrack(inUid);
      key = static_cast<UInt32>(mFile.mTypeMap.size() - 1);
    }
  }
  // Undoes the registration of a track that this add created, when the add is refused.
  auto forgetNewTrack = [&]() {
    if (!newTrack) return;
    mFile.mTypeMap.erase(key);
    mFile.mTypeMapBack.erase(inUid);
    mLastTime.pop_back();
    mLastRecordPosition.pop_back();
    mFile.mNav.resize(mFile.mTypeMap.size());
    mFile.mRecordPositions.resize(mFile.mTypeMap.size());
  };
  const AvTime& last = mLastTime[key];
  if (!last.IsInvalid() && !IsLaterThan(inTime, last)) {
    forgetNewTrack();
    return false;
  }

  // The window stands at the end of the record data.
  if (mWindow.mStart != mFile.mDataSize) {
    if (!DropWindowAt(mFile.mDataSize)) {
      forgetNewTrack();
      return false;
    }
  }
  const SInt64 windowEnd = mWindow.mEnd;
  mWindow.mCursor = windowEnd;
  const SInt64 p = windowEnd;
  const SInt64 recordBytes = kDataCacheRecordHeaderSize + inSize;
  // A record that passes the threshold with a payload of its own is written at once, its payload
  // straight from the caller; any other record is gathered in the window.
  const bool direct =
      inData != nullptr && inSize > 0 && mWindow.Held() + recordBytes > mWindow.mThreshold;
  // Room for the record before anything changes, so that a failed allocation changes nothing.
  if (!mWindow.Reserve(p - mWindow.mStart + (direct ? kDataCacheRecordHeaderSize : recordBytes))) {
    forgetNewTrack();
    return false;
  }

  // Link the track's previous record to this one, in the file or in the window.
  const SInt64 q = mLastRecordPosition[key];
  enum { kNoLink, kFileLink, kWindowLink } link = kNoLink;
  if (q >= 0) {
    const SInt64 field = q + 16;
    if (field < mWindow.mStart) {
      // The earlier record is in the file: its link goes there with the next write of the window
      // (this record's own, or the flush), in the same opening.
      try {
        mPendingLinks.push_back(DataCacheLink{field, p});
      } catch (const std::bad_alloc&) {
        QOR_ASSERT_FAILED(kComponent, "assertResult");
        forgetNewTrack();
        return false;
      }
      link = kFileLink;
    } else {
      if (field + 8 > mWindow.mEnd) {
        QOR_ASSERT_FAILED(kComponent, "false");
        forgetNewTrack();
        return false;
      }
      PutS64(mWindow.At(field), p);
      link = kWindowLink;
    }
  }
  auto rollBack = [&]() {
    mWindow.mEnd = windowEnd;
    mWindow.mCursor = windowEnd;
    // The failed write keeps the links of earlier adds pending; this add's own is the last one.
    if (link == kFileLink) mPendingLinks.pop_back();
    UInt8 zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (link == kWindowLink && q + 16 >= mWindow.mStart && q + 24 <= mWindow.mEnd) {
      std::memcpy(mWindow.At(q + 16), zero, 8);
    } else if (link == kWindowLink || link == kFileLink) {
      // The earlier record is in the file, and the failed write may have linked it: restore its
      // link there.
      const SInt64 savedPosition = mFile.mPosition;
      mFile.WriteRecordBytes(q + 16, zero, 8);
      mFile.mPosition = savedPosition;
    }
    forgetNewTrack();
  };

  // The record, straight into the window at p: key, size, time in seconds, next = 0, payload.
  UInt8* header = mWindow.At(p);
  PutU32(header, key);
  PutU32(header + 4, static_cast<UInt32>(inSize));
  std::memcpy(header + 8, &inSeconds, sizeof(inSeconds));
  PutS64(header + 16, 0);
  if (direct) {
    mWindow.mEnd = mWindow.mCursor = p + kDataCacheRecordHeaderSize;
    if (!mFile.WriteRecordBytes(mWindow.mStart, mWindow.mData, mWindow.Held(), inData, inSize,
                                mPendingLinks.data(), mPendingLinks.size())) {
      rollBack();
      return false;
    }
    mPendingLinks.clear();
    mWindow.EmptyAt(mFile.mDataSize);
  } else {
    if (inSize > 0) {
      UInt8* payload = header + kDataCacheRecordHeaderSize;
      if (inData != nullptr) {
        std::memcpy(payload, inData, static_cast<size_t>(inSize));
      } else {
        std::memset(payload, 0, static_cast<size_t>(inSize));
      }
    }
    mWindow.mEnd = mWindow.mCursor = p + recordBytes;
    if (mWindow.Held() > mWindow.mThreshold && !FlushWindow()) {
      // The window did not reach the file: take this record out of it again.
      rollBack();
      return false;
    }
  }
  mLastRecordPosition[key] = p;
  mLastTime[key] = inTime;
  mRecordsAdded = true;
  if (newTrack || mRecentUid == nullptr || mRecentKey != key) {
    // The map's own key text: it stays in place until the maps are emptied.
    mRecentUid = &mFile.mTypeMap.find(key)->second;
    mRecentKey = key;
  }
  return true;
}

// ---- "ProcessNext" ----

bool DataCache::GetProcessNext(const UTF8String& inUid, AvTime& outTime) const {
  const PropertyList& metadata = mFile.mMetadata;
  if (metadata.FindName(inUid.c_str()) < 0) return false;
  const PropertyPointer entry = metadata[inUid.c_str()];
  const PropertyPointer processNext = entry[kProcessNext];
  SInt64 numerator = 0;
  SInt64 denominator = 0;
  if (!processNext[kNumerator].GetSInt64Out(&numerator) ||
      !processNext[kDenominator].GetSInt64Out(&denominator) || denominator <= 0) {
    return false;
  }
  outTime = AvTime(numerator, denominator);
  return true;
}

bool DataCache::SetProcessNext(const UTF8String& inUid, const AvTime& inTime) {
  if (!IsOpen() || inTime.GetDenom() <= 0) return false;
  PropertyList& metadata = mFile.mMetadata;
  try {
    for (const ProcessNextSlot& slot : mProcessNextSlots) {
      if (slot.generation != mFile.mMetadataGeneration || !(slot.uid == inUid)) continue;
      // Both offsets were found in this very list and nothing has moved since: the type test of
      // each write confirms it.
      if (metadata.SetInt64(slot.numerator, inTime.GetNum()) &&
          metadata.SetInt64(slot.denominator, inTime.GetDenom())) {
        return true;
      }
      break;
    }
    if (metadata.FindName(inUid.c_str()) >= 0) {
      PropertyPointer processNext = metadata[inUid.c_str()][kProcessNext];
      PropertyPointer numerator = processNext[kNumerator];
      PropertyPointer denominator = processNext[kDenominator];
      if (!numerator.IsInt64() || !denominator.IsInt64()) return false;
      // Values of a fixed size are overwritten in place: neither cursor moves.
      numerator.SetInt64(inTime.GetNum());
      denominator.SetInt64(inTime.GetDenom());
      RememberProcessNextSlot(inUid, numerator.GetPointer(), denominator.GetPointer());
      return true;
    }
    // The entry is made apart and appended in one piece, so that memory running out leaves the
    // metadata as it was; that failure is passed on, not reported as a refused time.
    PropertyList times;
    times.AddInt64Named(kNumerator, inTime.GetNum());
    times.AddInt64Named(kDenominator, inTime.GetDenom());
    PropertyList entry;
    if (entry.AddNodeNamed(kProcessNext, times) != kQorError_NoError ||
        metadata.AddNodeNamed(inUid.c_str(), entry) != kQorError_NoError) {
      return false;
    }
    // The list has grown: the next update of each track finds its values again.
    mProcessNextSlots.clear();
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

void DataCache::RememberProcessNextSlot(const UTF8String& inUid, SInt32 inNumerator,
                                        SInt32 inDenominator) {
  // A few tracks per ingest; the oldest slot gives way beyond that.
  constexpr size_t kMaxSlots = 16;
  for (ProcessNextSlot& slot : mProcessNextSlots) {
    if (slot.uid == inUid) {
      slot.generation = mFile.mMetadataGeneration;
      slot.numerator = inNumerator;
      slot.denominator = inDenominator;
      return;
    }
  }
  if (mProcessNextSlots.size() >= kMaxSlots) mProcessNextSlots.erase(mProcessNextSlots.begin());
  ProcessNextSlot slot;
  slot.uid = inUid;
  slot.generation = mFile.mMetadataGeneration;
  slot.numerator = inNumerator;
  slot.denominator = inDenominator;
  mProcessNextSlots.push_back(std::move(slot));
}

// ---- Reading ----

bool DataCache::Seek(SInt64 inPosition) {
  if (!IsOpen() || inPosition < 0 || inPosition > GetSize()) return false;
  if (inPosition > mWindow.mEnd) {
    const SInt64 distance = inPosition - mWindow.mEnd;
    if (!WindowHasUnwritten() && mWindow.mAllocated > 0 &&
        distance <= mWindow.mAllocated - mWindow.Held()) {
      mWindow.mCursor = mWindow.mEnd;
      if (!ReadForward(distance)) return false;
    } else if (!DropWindowAt(inPosition)) {
      return false;
    }
  } else if (inPosition < mWindow.mStart) {
    if (!DropWindowAt(inPosition)) return false;
  }
  mWindow.mCursor = inPosition;
  return true;
}

bool DataCache::ReadForward(SInt64 inBytes) {
  const SInt64 cursor = mWindow.mCursor;
  if (cursor < 0 || cursor > mFile.mDataSize) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  if (cursor < mWindow.mStart || cursor > mWindow.mEnd) {
    if (!DropWindowAt(cursor)) return false;
  }
  const SInt64 amount =
      std::min(std::max(inBytes, mWindow.mThreshold), mFile.mDataSize - cursor);
  if (amount <= 0) return false;
  if (!mWindow.Reserve(cursor - mWindow.mStart + amount)) {
    QOR_ASSERT_FAILED(kComponent, "0 != mBuffer");
    return false;
  }
  // Straight into the block behind what is held: on failure the window is as it was.
  if (!mFile.ReadRecordBytes(cursor, mWindow.At(cursor), amount)) return false;
  if (cursor + amount > mWindow.mEnd) mWindow.mEnd = cursor + amount;
  mWindow.mCursor = cursor;
  return true;
}

bool DataCache::ReadHeader(DataCacheRecordHeader* outHeader) {
  if (mWindow.mCursor < mWindow.mStart || mWindow.Held() > mWindow.mThreshold) {
    if (!DropWindowAt(mWindow.mCursor)) return false;
  }
  if (mWindow.mEnd - mWindow.mCursor < kDataCacheRecordHeaderSize) {
    if (!ReadForward(kDataCacheRecordHeaderSize)) QOR_ASSERT_FAILED(kComponent, "assertResult");
  }
  if (mWindow.mCursor < mWindow.mStart ||
      mWindow.mEnd - mWindow.mCursor < kDataCacheRecordHeaderSize) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  *outHeader = DecodeDataCacheRecordHeader(mWindow.At(mWindow.mCursor));
  mWindow.mCursor += kDataCacheRecordHeaderSize;
  return true;
}

bool DataCache::ReadNextSample(DataCacheSample& outSample, Float64* outStoredSeconds) {
  if (!IsOpen() || mWindow.mCursor >= GetSize()) return false;
  DataCacheRecordHeader header;
  if (!ReadHeader(&header)) return false;
  const UInt32 size = header.size;
  // The size is checked against what the data can hold before anything is allocated.
  if (static_cast<SInt64>(size) > kDataCacheMaxReadPayload ||
      mWindow.mCursor + static_cast<SInt64>(size) > GetSize()) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  if (mWindow.mEnd - mWindow.mCursor < static_cast<SInt64>(size)) {
    if (!ReadForward(size) || mWindow.mEnd - mWindow.mCursor < static_cast<SInt64>(size)) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      return false;
    }
  }
  if (outSample.Init(GetUidFromKey(static_cast<SInt32>(header.key)),
                     TimeFromSeconds(header.seconds),
                     static_cast<SInt32>(size)) != kQorError_NoError) {
    return false;
  }
  if (size > 0) std::memcpy(outSample.GetData(), mWindow.At(mWindow.mCursor), size);
  mWindow.mCursor += size;
  if (outStoredSeconds != nullptr) *outStoredSeconds = header.seconds;
  return true;
}

bool DataCache::FindSamplePosition(SInt32 inKey, const AvTime& inTime, AvTime* outTime,
                                   SInt64* outPosition) const {
  if (!ValidKey(inKey) || inTime.GetDenom() <= 0) return false;
  const DataCacheNavIndex& nav = mFile.mNav[static_cast<size_t>(inKey)];
  if (nav.empty()) return false;
  const Float64 seconds = inTime.GetFloat64();
  size_t index = nav.LowerBound(seconds);
  if (index == nav.size()) index = nav.size() - 1;
  if (nav[index].time > seconds && index > 0) --index;
  const AvTime found = TimeFromSeconds(nav[index].time);
  if (!(found <= inTime)) return false;
  if (outTime != nullptr) *outTime = found;
  if (outPosition != nullptr) *outPosition = nav[index].position;
  return true;
}

bool DataCache::FindSampleAtTime(const UTF8String& inUid, const AvTime& inTime, AvTime* outTime,
                                 SInt64* outPosition) const {
  if (mModified) return false;
  const SInt32 key = GetKeyFromUid(inUid);
  if (key < 0) return false;
  return FindSamplePosition(key, inTime, outTime, outPosition);
}

bool DataCache::ReadSampleAtTime(const UTF8String& inUid, const AvTime& inTime,
                                 DataCacheSample& outSample) {
  SInt64 position = -1;
  if (!FindSampleAtTime(inUid, inTime, nullptr, &position)) return false;
  if (!Seek(position) || !ReadNextSample(outSample)) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  return true;
}

bool DataCache::IndexedRecordPosition(SInt32 inKey, SInt32 inIndex, SInt64* outPosition) const {
  if (!ValidKey(inKey)) return false;
  const std::vector<SInt64>& positions = mFile.mRecordPositions[static_cast<size_t>(inKey)];
  if (inIndex < 0 || static_cast<size_t>(inIndex) >= positions.size()) return false;
  *outPosition = positions[static_cast<size_t>(inIndex)];
  return true;
}

bool DataCache::ReadSampleByIndex(SInt32 inKey, SInt32 inIndex, DataCacheSample& outSample) {
  SInt64 position = 0;
  if (!IndexedRecordPosition(inKey, inIndex, &position)) return false;
  if (!Seek(position)) {
    QOR_LOG_ERROR(kComponent, "couldn't find position");
    return false;
  }
  if (!ReadNextSample(outSample)) {
    QOR_LOG_ERROR(kComponent, "couldn't read sample");
    return false;
  }
  return true;
}

bool DataCache::GetSampleInfoByIndex(SInt32 inKey, SInt32 inIndex, SInt32* outSize,
                                     AvTime* outTime) {
  SInt64 position = 0;
  if (!IndexedRecordPosition(inKey, inIndex, &position)) return false;
  if (!Seek(position)) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  if (mWindow.mCursor >= GetSize()) return false;
  DataCacheRecordHeader header;
  if (!ReadHeader(&header)) return false;
  if (header.key != static_cast<UInt32>(inKey)) {
    if (outSize != nullptr) *outSize = 0;
    return false;
  }
  if (outSize != nullptr) *outSize = static_cast<SInt32>(header.size);
  if (outTime != nullptr) *outTime = TimeFromSeconds(header.seconds);
  return true;
}

SInt32 DataCache::GetSampleCount(SInt32 inKey) const {
  if (!ValidKey(inKey)) return -1;
  const size_t count = mFile.mRecordPositions[static_cast<size_t>(inKey)].size();
  return count == 0 ? -1 : static_cast<SInt32>(count);
}

SInt64 DataCache::GetFirstSamplePosition(SInt32 inKey) {
  if (!ValidKey(inKey)) return -1;
  DataCacheRecordHeader header;
  const std::vector<SInt64>& positions = mFile.mRecordPositions[static_cast<size_t>(inKey)];
  if (!positions.empty()) {
    // Every record before the indexed end is in the index: its first entry is the first record.
    const SInt64 position = positions.front();
    if (!Seek(position) || !ReadHeader(&header) || header.key != static_cast<UInt32>(inKey)) {
      return -1;
    }
    return position;
  }
  // Records added in this opening are not indexed: walk them header by header.
  SInt64 p = mIndexedDataSize;
  while (p + kDataCacheRecordHeaderSize <= GetSize()) {
    if (!Seek(p) || !ReadHeader(&header)) return -1;
    if (header.key == static_cast<UInt32>(inKey)) return p;
    p += kDataCacheRecordHeaderSize + static_cast<SInt64>(header.size);
  }
  // The walk ran off the end of the data without meeting the track.
  QOR_ASSERT_FAILED(kComponent, "assertResult");
  return -1;
}

SInt64 DataCache::GetNextSamplePosition(SInt32 inKey, SInt64 inPosition) {
  if (!ValidKey(inKey) || !Seek(inPosition)) return -1;
  if (mWindow.mCursor >= GetSize()) return -1;
  DataCacheRecordHeader header;
  if (!ReadHeader(&header) || header.key != static_cast<UInt32>(inKey)) return -1;
  return header.next == 0 ? inPosition : header.next;
}

AvTime DataCache::GetFirstSampleTime(SInt32 inKey) const {
  if (!ValidKey(inKey)) {
    QOR_ASSERT_FAILED(kComponent, "false");
    return AvTime::Invalid();
  }
  if (mFile.mTypeMap.find(static_cast<UInt32>(inKey)) == mFile.mTypeMap.end()) {
    QOR_ASSERT_FAILED(kComponent, "mFile.mTypeMap.end() != mFile.mTypeMap.find(inTrackIndex)");
    return AvTime::Invalid();
  }
  const DataCacheNavIndex& nav = mFile.mNav[static_cast<size_t>(inKey)];
  if (nav.empty()) {
    QOR_ASSERT_FAILED(kComponent,
                      "mFile.mNav[inTrackIndex].begin() != mFile.mNav[inTrackIndex].end()");
    return AvTime::Invalid();
  }
  return TimeFromSeconds(nav.front().time);
}

AvTime DataCache::GetLastSampleTime(SInt32 inKey) const {
  if (!ValidKey(inKey)) {
    QOR_ASSERT_FAILED(kComponent, "false");
    return AvTime::Invalid();
  }
  const auto it = mFile.mTypeMap.find(static_cast<UInt32>(inKey));
  if (it == mFile.mTypeMap.end()) {
    QOR_ASSERT_FAILED(kComponent, "mFile.mTypeMap.end() != mFile.mTypeMap.find(inTrackIndex)");
    return AvTime::Invalid();
  }
  AvTime found;
  if (!FindSampleAtTime(it->second, AvTime::Max(), &found, nullptr)) {
    QOR_ASSERT_FAILED(kComponent, "ret");
    return AvTime::Invalid();
  }
  return found;
}

AvTime DataCache::EstimateSampleDuration(SInt32 inKey) {
  if (GetFirstSamplePosition(inKey) < 0) return AvTime(0.0);
  const DataCacheNavIndex& nav = mFile.mNav[static_cast<size_t>(inKey)];
  if (nav.size() < 2) return AvTime::Invalid();
  struct Difference {
    Float64 seconds;
    size_t order;
  };
  std::vector<Difference> differences;
  differences.reserve(nav.size() - 1);
  Float64 sum = 0;
  for (size_t i = 1; i < nav.size(); ++i) {
    const AvTime d = TimeFromSeconds(nav[i].time) - TimeFromSeconds(nav[i - 1].time);
    differences.push_back(Difference{d.GetFloat64(), i - 1});
    sum += differences.back().seconds;
  }
  Float64 mean = sum / static_cast<Float64>(differences.size());
  const size_t keep = differences.size() / 2 + 1;
  for (int round = 0; round < 3; ++round) {
    std::sort(differences.begin(), differences.end(),
              [mean](const Difference& a, const Difference& b) {
                const Float64 da = std::fabs(a.seconds - mean);
                const Float64 db = std::fabs(b.seconds - mean);
                if (da != db) return da < db;
                return a.order < b.order;
              });
    Float64 kept = 0;
    for (size_t i = 0; i < keep; ++i) kept += differences[i].seconds;
    mean = kept / static_cast<Float64>(keep);
  }
  return AvTime(mean);
}

const DataCacheNavIndex* DataCache::GetNavIndex(SInt32 inKey) const {
  if (!ValidKey(inKey)) return nullptr;
  return &mFile.mNav[static_cast<size_t>(inKey)];
}

namespace {

// The header value as the loader reads it: starting as -1, the bytes read replace its low bytes,
// so a short file of 0xFF bytes and an empty file keep -1. False for a file that does not open.
bool ReadHeaderValue(const UTF8String& inPath, bool inLogOpenFailure, SInt64* outValue) {
  FileStream fs;
  if (fs.open(inPath.c_str(), FileStream::Binary | FileStream::In) != kQorError_NoError &&
      inLogOpenFailure) {
    QOR_ASSERT_FAILED(kComponent,
                      "kQorError_NoError == fs.open(file.c_str(), FileStream::Binary | "
                      "FileStream::In)");
  }
  if (!fs.is_open()) return false;
  UInt8 bytes[8];
  std::memset(bytes, 0xFF, sizeof(bytes));
  SInt64 done = 0;
  while (done < 8) {
    SInt64 got = 0;
    if (fs.read(bytes + done, 8 - done, &got) != kQorError_NoError || got <= 0) break;
    done += got;
  }
  *outValue = GetS64(bytes);
  return true;
}

}  // namespace

bool DataCache::IsMarkedIncomplete(const UTF8String& inPath) {
  SInt64 value = 0;
  return ReadHeaderValue(inPath, true, &value) && value == -1;
}

bool DataCache::IsMarkedUnfinishedOrCorrupt(const UTF8String& inPath) {
  SInt64 value = 0;
  return ReadHeaderValue(inPath, false, &value) && value < 0;
}

}  // namespace QOR
