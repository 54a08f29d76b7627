// QOR::DataCacheEx: a data cache whose main file is never half-written.
//
// Reads go to the main file as it was when opened; every write goes to the temporary companion
// ("clip_temp.bmf" beside "clip.bmf"); a commit merges the two in time order into the new
// companion ("clip_new.bmf"), syncs it and renames it over the main file in one atomic replace,
// and only then deletes the temporary companion. So at every moment the main path holds either
// the old or the new content in full.
//
// A finished new companion is always a complete commit result: a commit that fails before its
// result is finished leaves the new companion unfinished. `Open` therefore completes a commit that
// was interrupted after that point (it renames the finished new companion over the main file,
// also when the main file is missing), and nothing ever deletes a finished, non-empty new
// companion. A commit with nothing pending deletes leftover companions only for an object that
// owns them: one opened with `Open` (the writer's open) or one that opened them itself; an object
// opened without recovery (a reader) deletes nothing.
//
// One writer per cache file at a time, across objects, threads and processes: a writer holds the
// lock file "<path>.lock" (FileLock) from its `Open` until its commit ends, and always while it
// has uncommitted changes. A second writer's `Open` answers false at once (error 3) and logs
// "<path> is being written by another task"; it never waits. The lock is never taken on the main
// file: readers (OpenWithoutRecovery, the connection's views) take no lock and are never blocked.
// An open writer without changes may give the lock up while idle (ReleaseWriterLock) and take it
// again with ResumeWriting, which reloads the main file when another writer changed it. A writer
// that does not hold the lock never writes, merges or deletes anything.
//
// The object embeds the C table DataCacheSuite (QOR/QORDataCache.h) that plug-ins reach it
// through. One owner at a time. Not copyable, not movable (the table points at it).
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "DataCache.h"
#include "FileLock.h"
#include "QOR/QORDataCache.h"

namespace QOR {

// The steps of a commit, in order, for tests that stop a commit part-way.
enum class DataCacheCommitStep : SInt32 {
  kBegin = 0,          // names made, nothing touched yet
  kCachesClosed,       // main, temporary and new cache closed
  kCachesReopened,     // main and temporary loaded, the new companion created empty
  kMerged,             // the samples are in the new cache (partly still in its window)
  kProcessNextCopied,  // the "ProcessNext" entries are in the new cache's metadata
  kCachesFinished,     // the new companion is finished and synced
  kReplaced,           // the new companion has replaced the main file
  kCompanionDeleted,   // the temporary companion is gone
};

class DataCacheEx {
 public:
  using ExcludedUids = std::set<UTF8String>;

  DataCacheEx();
  // Commits (the answer is ignored); never throws: a commit that throws is logged and leaves the
  // companions for recovery.
  ~DataCacheEx();
  DataCacheEx(const DataCacheEx&) = delete;
  DataCacheEx& operator=(const DataCacheEx&) = delete;
  DataCacheEx(DataCacheEx&&) = delete;
  DataCacheEx& operator=(DataCacheEx&&) = delete;

  // The writer's open: completes an interrupted commit, opens the main cache (creating it when
  // missing or inCreateNew is true) and recreates a main file whose header is negative, that is
  // unfinished (-1) or marked corrupt (logging "<path> is marked as corrupt. deleting and
  // creating new file"). Any other failure to load leaves the file untouched and logs
  // "<path> could not be opened. (<what is wrong>)". Error 2 (and false) for a path without
  // companion names or an object with uncommitted changes.
  bool Open(const UTF8String& inPath, bool inCreateNew, SInt32* outError = nullptr);
  // The open of a job (an ingest, a push, a feature call): Open, creating the main file and its
  // companions anew when the main file's header says unfinished once an interrupted commit was
  // completed. That decision is taken under the writer lock, so it sees what another writer
  // committed up to then, and nothing is read before the lock is held: a file another writer is
  // finishing in place refuses even a reader's brief shared open.
  bool OpenForJob(const UTF8String& inPath, SInt32* outError = nullptr);
  // The reader's open: the main cache as it is, no recovery, nothing logged, nothing created or
  // written; a failure answers the cache's error (3 for a missing file, 8 for a damaged one).
  bool OpenWithoutRecovery(const UTF8String& inPath, SInt32* outError);

  // Write into the temporary cache, opening the companions at the first write of a transaction.
  bool Add(const DataCacheSample& inSample);
  // The same from the parts of a sample (size zeros when the payload is null), without a copy.
  bool AddSampleData(const UTF8String& inUid, const AvTime& inTime, SInt32 inSize,
                     const void* inData);
  bool SetProcessNext(const UTF8String& inUid, const AvTime& inTime);

  bool Commit() { return CommitExcluding(ExcludedUids()); }
  // Merges the transaction into the main file, leaving out the tracks of the excluded UIDs (their
  // "ProcessNext" entries are kept). Afterwards every cache is closed. What it throws (memory)
  // reaches the caller with every cache closed and no partial result finished. The writer lock
  // is released when the commit ends, unless inKeepWriterLock is true (for an open that follows
  // at once).
  bool CommitExcluding(const ExcludedUids& inExcluded, bool inKeepWriterLock = false);
  // Gives the writer lock up while nothing is pending (an idle kept task); no-op otherwise.
  void ReleaseWriterLock();
  // Takes the writer lock again (false and error 3 when another writer holds it) and reloads the
  // main file when it changed since it was loaded.
  bool ResumeWriting(SInt32* outError);
  bool HoldsWriterLock() const { return mWriterLock.IsHeld(); }
  // Closes everything without writing or deleting anything; pending samples stay in the
  // temporary companion. For readers. The writer lock is released unless inKeepWriterLock is
  // true (for a removal of the file that follows; ReleaseWriterLock ends it).
  void CloseReadOnly(bool inKeepWriterLock = false);

  bool IsModified() const { return mModified; }
  DataCacheSuite* GetSuite() { return &mSuite; }
  // The main cache's open path (empty while it is closed).
  const UTF8String& GetFilename() const { return mMain.GetPath(); }

  // ---- Reads, answered by the main cache ----
  SInt32 GetKeyFromUid(const UTF8String& inUid) const { return mMain.GetKeyFromUid(inUid); }
  bool GetProcessNext(const UTF8String& inUid, AvTime& outTime) const {
    return mMain.GetProcessNext(inUid, outTime);
  }
  SInt64 GetFirstSamplePosition(SInt32 inKey) { return mMain.GetFirstSamplePosition(inKey); }
  bool HasUid(const UTF8String& inUid) const { return mMain.HasUid(inUid); }
  bool ReadNextSample(DataCacheSample& outSample) { return mMain.ReadNextSample(outSample); }
  bool ReadSampleAtTime(const UTF8String& inUid, const AvTime& inTime, DataCacheSample& outSample) {
    return mMain.ReadSampleAtTime(inUid, inTime, outSample);
  }
  bool Seek(SInt64 inPosition) { return mMain.Seek(inPosition); }
  // The main cache itself, for the table's other reads.
  DataCache& GetMainCache() { return mMain; }
  const DataCache& GetMainCache() const { return mMain; }

  static bool IsMarkedIncomplete(const UTF8String& inPath) {
    return DataCache::IsMarkedIncomplete(inPath);
  }
  // True when the path's new companion holds a finished commit result, which the next writer's
  // `Open` renames over the main file (also when the main file is missing).
  static bool HasPendingCommit(const UTF8String& inPath);
  // clip.bmf gives clip_temp.bmf and clip_new.bmf; false when the last path component has no ".".
  static bool MakeTempFileNames(const UTF8String& inPath, UTF8String& outTempPath,
                                UTF8String& outNewPath);
  // The writer lock's file: clip.bmf gives clip.bmf.lock.
  static UTF8String MakeLockFileName(const UTF8String& inPath);
  // Takes inPath's writer lock into ioLock, for a job that writes the file by other means than
  // this class (a whole replacement by a rename): it then excludes every writer as an open does.
  // A folder where no lock file can be made counts as held (no writer can commit there). False
  // when another writer holds it ("<path> is being written by another task") or the lock cannot
  // be taken, logged when inLog is true; such an answer is error 3.
  static bool TakeWriterLock(FileLock& ioLock, const UTF8String& inPath, bool inLog);
  // Merges two caches into an empty target, per UID in increasing time order; at equal times the
  // first source's sample stays. Every record keeps its stored time bit for bit. Sources must be
  // unchanged since they were opened.
  static bool Merge(DataCache& inFirst, DataCache& inSecond, DataCache& inTarget,
                    const ExcludedUids& inExcluded);
  // a's records (their stored times kept), then b's with their times shifted, into an empty
  // target; false when a shifted time is not later than a's samples of the same UID.
  static bool ConcatCaches(DataCache& inA, DataCache& inB, DataCache& inTarget,
                           const AvTime& inShift);

  // Test seam: called at each step of every commit (null: none). Not for concurrent use.
  using CommitStepHook = void (*)(DataCacheCommitStep inStep, void* inContext);
  static void SetCommitStepHook(CommitStepHook inHook, void* inContext);

 private:
  bool OpenCompanions();
  // Holds the writer lock of inPath in this object (see the static form).
  bool TakeWriterLock(const UTF8String& inPath, bool inLog) {
    return TakeWriterLock(mWriterLock, inPath, inLog);
  }
  // The main file as loaded is no longer the one at its path: forget it without writing.
  void ForgetMainIfReplaced();
  void RememberMainStamp();
  // "ProcessNext" times of the temporary cache's tracks, as this transaction left them.
  using ProcessNextTimes = std::vector<std::pair<UTF8String, AvTime>>;
  bool CommitPending(const UTF8String& inMainPath, const UTF8String& inTempPath,
                     const UTF8String& inNewPath, const ExcludedUids& inExcluded,
                     const ProcessNextTimes& inTempProcessNext, bool inMainIsNew);
  bool OpenWriter(const UTF8String& inPath, bool inCreateNew, bool inCreateNewWhenUnfinished,
                  SInt32* outError);
  void ResetTransaction();

  // First, so that it is released after the caches' own destructors have finished writing.
  FileLock mWriterLock;
  DataCache mMain;
  DataCache mTemp;
  DataCache mNew;
  bool mModified = false;
  bool mCreateNew = false;
  UTF8String mPath;
  DataCacheSuite mSuite;
  // Whether a nothing-pending commit may delete the companions (see the header comment).
  bool mOwnsCompanions = false;
  // The main file's size and modification time when it was loaded.
  SInt64 mMainSize = -1;
  SInt64 mMainModified = -1;
};

// Fills a table for the object (DataCacheSuite.cpp).
void FillDataCacheSuite(DataCacheSuite& outSuite, DataCacheEx* inOwner);

// Test seam: called at the start of every table word's guarded body with the text the word logs
// when its body throws (null: none). A hook that throws stands in for a failing body.
using DataCacheSuiteWordHook = void (*)(const char* inText);
void SetDataCacheSuiteWordHook(DataCacheSuiteWordHook inHook);

}  // namespace QOR
