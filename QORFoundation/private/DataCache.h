// QOR::DataCache: one data cache file (".bmf"): time-stamped samples grouped in tracks. The
// layout is in DataCacheFormat.h, the file operations in DataCacheFile.h.
//
// What the object promises:
// - A file being changed holds -1 in its header until it is finished again: the header is
//   invalidated (and synced) before the first record byte of an opening is written, and finishing
//   writes the footer first and the header last, synced, checking every write and position.
// - Only creation creates a file: record writes and finishing open existing files only.
// - An object that only reads never writes: Close finishes the file only when this object created
//   it, added records to it, or had to invalidate its header; CloseReadOnly never writes.
// - Loading validates everything it reads and answers 8 for a damaged file (see DataCacheFile.h).
// - Appended records are gathered in a window block and written when more than the flush
//   threshold is held; a record already in the file gets its link in the same opening as the
//   window's next write.
//
// The file is never held open: every access opens, positions, transfers and closes. One thread at
// a time; no lock.
#pragma once

#include <vector>

#include "DataCacheBuffer.h"
#include "DataCacheFile.h"
#include "DataCacheFormat.h"
#include "DataCacheNavIndex.h"
#include "DataCacheSample.h"
#include "QORBasicTypes.h"
#include "SFrac64.h"
#include "UTF8String.h"

namespace QOR {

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
  // Open on a file this object created that holds nothing yet: its header still says unfinished
  // and no record was added, so closing it would only finish an empty cache.
  bool IsNewAndEmpty() const {
    return IsOpen() && !mFile.mHeaderValid && !mRecordsAdded && mFile.mDataSize == 0;
  }
  // Writes the window's records to the file.
  bool Flush();

  // ---- Tracks and samples ----

  bool AddSample(const DataCacheSample& inSample);
  // Refused (false): a closed cache, a negative size, a time with a denominator of 0 or less, a
  // time before 0 s, or one not later than the track's last sample added in this opening. A
  // refused or failed add leaves the cache as it was (except the modified flag).
  bool AddSampleData(const UTF8String& inUid, const AvTime& inTime, SInt32 inSize,
                     const void* inData);
  // A sample copied from another cache: the record keeps the time exactly as that cache stored
  // it (inStoredSeconds), while the sample's own time orders it as AddSample would. So copying
  // never moves a stored time, however often it is repeated.
  bool AddStoredSample(const DataCacheSample& inSample, Float64 inStoredSeconds);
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
  // The sample's time is the stored seconds turned back into a time (truncated to the seconds
  // denominator); outStoredSeconds, when given, gets the stored value itself.
  bool ReadNextSample(DataCacheSample& outSample, Float64* outStoredSeconds = nullptr);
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
  // The header holds a negative footer position: -1 (unfinished) or another negative value
  // (corrupt), read as IsMarkedIncomplete reads it. The only files a writer may recreate.
  static bool IsMarkedUnfinishedOrCorrupt(const UTF8String& inPath);
  // What the last failed Open of an existing file found wrong with it, for a log line.
  const char* GetLoadProblem() const { return mFile.LoadProblem(); }

 private:
  // The body of every add: inTime orders the record, inSeconds is what it stores.
  bool AppendRecord(const UTF8String& inUid, const AvTime& inTime, Float64 inSeconds, SInt32 inSize,
                    const void* inData);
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
  void RememberProcessNextSlot(const UTF8String& inUid, SInt32 inNumerator, SInt32 inDenominator);

  UTF8String mOpenPath;
  DataCacheBuffer mWindow;
  DataCacheFile mFile;
  std::vector<AvTime> mLastTime;
  std::vector<SInt64> mLastRecordPosition;
  // The record data the loader indexed; every record before it is in the index.
  SInt64 mIndexedDataSize = 0;
  // The UID of the track that received the last sample (the text in mFile.mTypeMap) and its key;
  // null when none did since the cache was opened.
  const UTF8String* mRecentUid = nullptr;
  UInt32 mRecentKey = 0;
  // Links into records already in the file, written with the window's next write.
  std::vector<DataCacheLink> mPendingLinks;
  bool mModified = false;
  bool mRecordsAdded = false;
  // Where the "ProcessNext" values of the tracks set lately stand in the metadata, so that the
  // once-per-frame update overwrites them without searching the list.
  struct ProcessNextSlot {
    UTF8String uid;
    UInt64 generation = 0;
    SInt32 numerator = -1;
    SInt32 denominator = -1;
  };
  std::vector<ProcessNextSlot> mProcessNextSlots;
};

}  // namespace QOR
