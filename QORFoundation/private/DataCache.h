// QOR::DataCache: one data cache file (".bmf"): time-stamped samples grouped in tracks.
//
// File layout (little-endian, no padding, no magic):
//   offset 0: SInt64 footer position (the file offset of the footer); -1 while the file is
//             unfinished (newly created, or being changed);
//   offset 8: the records in the order they were appended, each a 24-byte header
//             {UInt32 track key, UInt32 payload size S, Float64 time in seconds,
//              SInt64 next: data position of the track's next record, 0 for its last}
//             followed by S payload bytes;
//   footer:   UInt32 track count N; N entries {UInt32 key, UInt32 UID length L, L UID bytes, 0};
//             UInt32 metadata size M; M bytes of metadata (a property list; per track UID a node
//             holding "ProcessNext" {"Numerator", "Denominator"}).
// A data position is a file offset minus 8. Track keys are dense (0..N-1, in order of first use).
//
// What the object promises:
// - A file being changed holds -1 in its header until it is finished again: the header is
//   invalidated (and synced) before the first record byte of an opening is written, and finishing
//   writes the footer first and the header last, synced, checking every write and position.
// - Only creation creates a file: record writes and finishing open existing files only.
// - An object that only reads never writes: Close finishes the file only when this object created
//   it, added records to it, or had to invalidate its header; CloseReadOnly never writes.
// - Loading validates everything it reads and answers 8 for a damaged file (see DataCacheFile).
// - Appended records are gathered in a window block and written when more than the flush
//   threshold is held; a record already in the file costs an 8-byte write for its link.
//
// The file is never held open: every access opens, positions, transfers and closes. One thread at
// a time; no lock.
#pragma once

#include <map>
#include <vector>

#include "DataCacheSample.h"
#include "PropertyList.h"
#include "QORBasicTypes.h"
#include "SFrac64.h"
#include "UTF8String.h"

namespace QOR {

// Flush thresholds: the transactional wrapper's caches and a connection's open caches.
constexpr SInt32 kDataCacheTransactionalThreshold = 1048576;
constexpr SInt32 kDataCacheConnectionThreshold = 10485760;
// Bytes of a record header.
constexpr SInt64 kDataCacheRecordHeaderSize = 24;
// Bytes before the first record (the footer position field).
constexpr SInt64 kDataCacheHeaderSize = 8;
// The longest UID a track table may hold.
constexpr UInt32 kDataCacheMaxUidLength = 1023;
// The read-ahead block of the loader.
constexpr SInt64 kDataCacheLoadReadAhead = 20971520;
// The largest payload a read copies out.
constexpr SInt64 kDataCacheMaxReadPayload = 1073741824;
// The largest payload a record may carry.
constexpr SInt64 kDataCacheMaxPayload = 0x7FFFFFFF;

// A record header as stored (see the layout above).
struct DataCacheRecordHeader {
  UInt32 key = 0;
  UInt32 size = 0;
  Float64 seconds = 0;
  SInt64 next = 0;
};

// The header in the kDataCacheRecordHeaderSize bytes at inBytes.
DataCacheRecordHeader DecodeDataCacheRecordHeader(const UInt8* inBytes);

// The navigation index of one track: record times (seconds, as stored) with the data position of
// each, sorted by time; of records with equal times the later one in the file is kept.
class DataCacheNavIndex {
 public:
  struct Entry {
    Float64 time;
    SInt64 position;
  };

  void Clear() {
    mEntries.clear();
    mSorted = true;
  }
  // In file order; Finish sorts when needed.
  void Append(Float64 inTime, SInt64 inPosition);
  void Finish();
  bool empty() const { return mEntries.empty(); }
  size_t size() const { return mEntries.size(); }
  const Entry& operator[](size_t inIndex) const { return mEntries[inIndex]; }
  const Entry& front() const { return mEntries.front(); }
  const Entry& back() const { return mEntries.back(); }
  // The index of the first entry whose time is inTime or more; size() when there is none.
  size_t LowerBound(Float64 inTime) const;

 private:
  std::vector<Entry> mEntries;
  bool mSorted = true;
};

// The window block: a stretch of the record data (data positions from mStart up to mEnd, byte 0
// of the block holding mStart) and the cursor. While appending it holds the records not yet in the
// file; while reading, a stretch of the file.
class DataCacheBuffer {
 public:
  explicit DataCacheBuffer(SInt64 inThreshold) : mThreshold(inThreshold) {}
  ~DataCacheBuffer();
  DataCacheBuffer(const DataCacheBuffer&) = delete;
  DataCacheBuffer& operator=(const DataCacheBuffer&) = delete;

  SInt64 Held() const { return mEnd - mStart; }
  void EmptyAt(SInt64 inPosition) { mStart = mEnd = mCursor = inPosition; }
  // Makes room for inBytes bytes from the window start (the held bytes are kept). False when the
  // block cannot be allocated (after the assertion message).
  bool Reserve(SInt64 inBytes);
  // Copies bytes at the cursor (which must lie within the window), growing the block as needed;
  // the cursor advances and the window end follows it.
  bool Write(const void* inBytes, SInt64 inCount);
  UInt8* At(SInt64 inPosition) { return mData + (inPosition - mStart); }
  const UInt8* At(SInt64 inPosition) const { return mData + (inPosition - mStart); }

  UInt8* mData = nullptr;
  SInt64 mStart = 0;
  SInt64 mEnd = 0;
  SInt64 mThreshold;
  SInt64 mAllocated = 0;
  SInt64 mCursor = 0;
};

class DataCacheReadAhead;

// The file part: the format's file operations and what loading learns about a file.
class DataCacheFile {
 public:
  DataCacheFile() = default;
  DataCacheFile(const DataCacheFile&) = delete;
  DataCacheFile& operator=(const DataCacheFile&) = delete;

  // Empties or makes the file and writes the 12-byte unfinished start. False when the file cannot
  // be opened or written.
  bool Create(const UTF8String& inPath);
  // Writes -1 over the header (synced) before the first change of an opening.
  bool InvalidateHeader();
  // Writes record bytes at data position inPosition of the existing file (invalidating the header
  // first when needed), followed by the tail bytes when given; the data size grows to cover them.
  bool WriteRecordBytes(SInt64 inPosition, const void* inBytes, SInt64 inCount,
                        const void* inTail = nullptr, SInt64 inTailCount = 0);
  // Reads exactly inCount record bytes at data position inPosition.
  bool ReadRecordBytes(SInt64 inPosition, void* outBytes, SInt64 inCount);
  // Writes the footer behind the record data, syncs, then the header, syncs.
  bool Finish();
  // Loads an existing file: 0; 3 not openable or not seekable; 8 damaged; 1 a UID over 1,023
  // bytes. On failure the state is reset.
  bool Load(SInt32* outError);
  void Reset();

  SInt64 mPosition = 0;
  SInt64 mDataSize = 0;
  UTF8String mFilename;
  bool mHeaderValid = true;
  std::map<UInt32, UTF8String> mTypeMap;
  std::map<UTF8String, UInt32> mTypeMapBack;
  std::vector<DataCacheNavIndex> mNav;
  std::vector<std::vector<SInt64>> mRecordPositions;
  PropertyList mMetadata;

 private:
  bool LoadFooter(DataCacheReadAhead& inReader, SInt64 inFileSize, SInt64 inFooter,
                  SInt32* outError);
  bool LoadRecords(DataCacheReadAhead& inReader, SInt64 inFooter);
};

class DataCache {
 public:
  explicit DataCache(SInt32 inFlushThreshold);
  ~DataCache();
  DataCache(const DataCache&) = delete;
  DataCache& operator=(const DataCache&) = delete;

  // ---- Opening and closing ----

  // Creates the file when it is missing or inCreateNew is true, else loads it. Error 0; 1 the new
  // file could not be made; 3, 8 or 1 from loading. On failure the cache is left closed.
  bool Open(const UTF8String& inPath, bool inCreateNew, SInt32* outError);
  // Finishes the file when this object created it, added records or invalidated its header, then
  // forgets it. A failure leaves the cache open with its window marked as written, so that a
  // retry only finishes. True for a closed cache.
  bool Close();
  // Forgets the file without writing anything: for readers, and for abandoning a target.
  void CloseReadOnly();
  bool IsOpen() const { return !mOpenPath.empty(); }
  // Writes the window's records to the file.
  bool Flush();

  // ---- Tracks and samples ----

  bool AddSample(const DataCacheSample& inSample);
  // Refused (false): a closed cache, a negative size, a time with a denominator of 0 or less, a
  // time before 0 s, or one not later than the track's last sample added in this opening. A
  // refused or failed add leaves the cache as it was (except the modified flag).
  bool AddSampleData(const UTF8String& inUid, const AvTime& inTime, SInt32 inSize,
                     const void* inData);
  void EnsureTrack(const UTF8String& inUid);
  // -1 after logging "DataCache::GetKeyFromUid - unknown uid".
  SInt32 GetKeyFromUid(const UTF8String& inUid) const;
  UTF8String GetUidFromKey(SInt32 inKey) const;
  bool HasUid(const UTF8String& inUid) const;
  SInt32 GetTrackCount() const { return static_cast<SInt32>(mFile.mTypeMap.size()); }
  bool IsEmpty() const;
  // The record bytes, including those still in the window.
  SInt64 GetSize() const;
  QorError GetFilename(const char** outPath) const;
  const UTF8String& GetPath() const { return mOpenPath; }
  // An add was attempted since the cache was opened.
  bool IsModified() const { return mModified; }

  // The "ProcessNext" time of a track in the metadata: both values SInt64 and a denominator
  // above 0, else false.
  bool GetProcessNext(const UTF8String& inUid, AvTime& outTime) const;
  bool SetProcessNext(const UTF8String& inUid, const AvTime& inTime);
  const PropertyList& GetMetadata() const { return mFile.mMetadata; }

  // ---- Reading ----

  bool Seek(SInt64 inPosition);
  SInt64 GetPosition() const { return mWindow.mCursor; }
  bool ReadNextSample(DataCacheSample& outSample);
  bool FindSamplePosition(SInt32 inKey, const AvTime& inTime, AvTime* outTime,
                          SInt64* outPosition) const;
  bool FindSampleAtTime(const UTF8String& inUid, const AvTime& inTime, AvTime* outTime,
                        SInt64* outPosition) const;
  bool ReadSampleAtTime(const UTF8String& inUid, const AvTime& inTime, DataCacheSample& outSample);
  bool ReadSampleByIndex(SInt32 inKey, SInt32 inIndex, DataCacheSample& outSample);
  bool GetSampleInfoByIndex(SInt32 inKey, SInt32 inIndex, SInt32* outSize, AvTime* outTime);
  SInt32 GetSampleCount(SInt32 inKey) const;
  SInt64 GetFirstSamplePosition(SInt32 inKey);
  SInt64 GetNextSamplePosition(SInt32 inKey, SInt64 inPosition);
  AvTime GetFirstSampleTime(SInt32 inKey) const;
  AvTime GetLastSampleTime(SInt32 inKey) const;
  AvTime EstimateSampleDuration(SInt32 inKey);
  // The track's indexed records, sorted by time; null for a key without one.
  const DataCacheNavIndex* GetNavIndex(SInt32 inKey) const;

  // The first 8 bytes of the file are all 0xFF (a file shorter than that counts when all its
  // bytes are); false for a file that does not open.
  static bool IsMarkedIncomplete(const UTF8String& inPath);

 private:
  bool ValidKey(SInt32 inKey) const { return inKey >= 0 && inKey < GetTrackCount(); }
  bool WindowHasUnwritten() const { return mWindow.mEnd > mFile.mDataSize; }
  bool FlushWindow();
  bool DropWindowAt(SInt64 inPosition);
  bool ReadForward(SInt64 inBytes);
  // The record header at the cursor, which moves behind it.
  bool ReadHeader(DataCacheRecordHeader* outHeader);
  // The data position of record inIndex of a track, in file order; false for a key or index
  // without one.
  bool IndexedRecordPosition(SInt32 inKey, SInt32 inIndex, SInt64* outPosition) const;
  void ResetState();

  UTF8String mOpenPath;
  DataCacheBuffer mWindow;
  DataCacheFile mFile;
  std::vector<AvTime> mLastTime;
  std::vector<SInt64> mLastRecordPosition;
  // The record data the loader indexed; every record before it is in the index.
  SInt64 mIndexedDataSize = 0;
  bool mModified = false;
  bool mRecordsAdded = false;
};

}  // namespace QOR
