// The transactional data cache: companions, commit and recovery, merge and concatenation.
#include "DataCacheEx.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FileStream.h"
#include "Log.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORFoundation";
constexpr SInt64 kSecondsDenominator = SFrac64::kSecondsDenominator;

DataCacheEx::CommitStepHook sCommitStepHook = nullptr;
void* sCommitStepHookContext = nullptr;

void CommitStep(DataCacheCommitStep inStep) {
  if (sCommitStepHook != nullptr) sCommitStepHook(inStep, sCommitStepHookContext);
}

// A finished cache that holds something: what only a completed merge leaves in the new
// companion (a new companion is created empty and finished only after its merge succeeded).
bool IsPendingCommitResult(const UTF8String& inPath) {
  if (!FileStream::Exists(inPath.c_str()) || DataCache::IsMarkedIncomplete(inPath)) return false;
  DataCache probe(4096);
  SInt32 error = 0;
  if (!probe.Open(inPath, false, &error)) return false;
  const bool holdsData =
      !probe.IsEmpty() || probe.GetTrackCount() > 0 || probe.GetMetadata().GetSize() > 0;
  probe.CloseReadOnly();
  return holdsData;
}

// Opens a companion; one whose header marks it unfinished or corrupt (left by a job that was
// killed or failed) holds nothing that can be recovered and starts anew.
bool OpenCompanion(DataCache& inCache, const UTF8String& inPath, bool inCreateNew) {
  SInt32 error = 0;
  if (inCache.Open(inPath, inCreateNew, &error)) return true;
  return error == kQorError_InvalidData && inCache.Open(inPath, true, &error);
}

// Closes a cache and, when finishing it fails, forgets it without writing.
bool CloseOrForget(DataCache& inCache) {
  if (inCache.Close()) return true;
  inCache.CloseReadOnly();
  return false;
}

}  // namespace

DataCacheEx::DataCacheEx()
    : mMain(kDataCacheTransactionalThreshold),
      mTemp(kDataCacheTransactionalThreshold),
      mNew(kDataCacheTransactionalThreshold) {
  FillDataCacheSuite(mSuite, this);
}

// A commit that fails leaves its caches to their own destructors, which retry finishing them, so
// samples that did not reach the main file stay in the temporary companion for the next commit.
// Nothing a commit throws (memory running out) leaves the destructor: it is logged, and the
// companions stay for the next open to recover.
DataCacheEx::~DataCacheEx() {
  try {
    Commit();
  } catch (...) {
    try {
      QOR_LOG_ERROR(kComponent, "could not commit %s; its companions are kept for recovery",
                    mPath.c_str());
    } catch (...) {
    }
  }
}

void DataCacheEx::SetCommitStepHook(CommitStepHook inHook, void* inContext) {
  sCommitStepHook = inHook;
  sCommitStepHookContext = inContext;
}

void DataCacheEx::ResetTransaction() {
  mModified = false;
  mOwnsCompanions = false;
}

bool DataCacheEx::HasPendingCommit(const UTF8String& inPath) {
  UTF8String tempPath;
  UTF8String newPath;
  return MakeTempFileNames(inPath, tempPath, newPath) && IsPendingCommitResult(newPath);
}

bool DataCacheEx::MakeTempFileNames(const UTF8String& inPath, UTF8String& outTempPath,
                                    UTF8String& outNewPath) {
  // Byte positions: neither "." nor "/" occurs inside a multi-byte UTF-8 sequence.
  const std::string path(inPath.c_str());
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string base = path.substr(0, dot);
  const std::string extension = path.substr(dot);
  outTempPath = UTF8String(base + "_temp" + extension);
  outNewPath = UTF8String(base + "_new" + extension);
  return true;
}

UTF8String DataCacheEx::MakeLockFileName(const UTF8String& inPath) {
  return UTF8String(std::string(inPath.c_str()) + ".lock");
}

bool DataCacheEx::TakeWriterLock(FileLock& ioLock, const UTF8String& inPath, bool inLog) {
  switch (ioLock.Acquire(MakeLockFileName(inPath))) {
    case FileLock::Result::kLocked:
    case FileLock::Result::kNotPermitted:
      return true;
    case FileLock::Result::kHeldElsewhere:
      if (inLog) QOR_LOG_ERROR(kComponent, "%s is being written by another task", inPath.c_str());
      return false;
    case FileLock::Result::kFailed:
      break;
  }
  if (inLog) {
    QOR_LOG_ERROR(kComponent, "%s could not be opened. (its writer lock cannot be taken)",
                  inPath.c_str());
  }
  return false;
}

void DataCacheEx::RememberMainStamp() {
  if (!FileStream::GetFileStamp(mMain.GetPath().c_str(), &mMainSize, &mMainModified)) {
    mMainSize = mMainModified = -1;
  }
}

void DataCacheEx::ForgetMainIfReplaced() {
  if (!mMain.IsOpen()) return;
  SInt64 size = -1;
  SInt64 modified = -1;
  if (!FileStream::GetFileStamp(mMain.GetPath().c_str(), &size, &modified) || size != mMainSize ||
      modified != mMainModified) {
    mMain.CloseReadOnly();
  }
}

void DataCacheEx::ReleaseWriterLock() {
  if (!mModified) mWriterLock.Release();
}

bool DataCacheEx::ResumeWriting(SInt32* outError) {
  if (outError != nullptr) *outError = kQorError_NoError;
  if (mPath.empty() || mModified) return !mPath.empty();
  if (!TakeWriterLock(mPath, true)) {
    if (outError != nullptr) *outError = kQorError_FileNotFound;
    return false;
  }
  ForgetMainIfReplaced();
  if (mMain.IsOpen()) return true;
  // Another writer committed meanwhile: load what it left.
  const UTF8String path = mPath;
  return Open(path, false, outError);
}

void DataCacheEx::CloseReadOnly(bool inKeepWriterLock) {
  mNew.CloseReadOnly();
  mTemp.CloseReadOnly();
  mMain.CloseReadOnly();
  ResetTransaction();
  mPath.clear();
  if (!inKeepWriterLock) mWriterLock.Release();
}

bool DataCacheEx::Open(const UTF8String& inPath, bool inCreateNew, SInt32* outError) {
  return OpenWriter(inPath, inCreateNew, false, outError);
}

bool DataCacheEx::OpenForJob(const UTF8String& inPath, SInt32* outError) {
  return OpenWriter(inPath, false, true, outError);
}

bool DataCacheEx::OpenWriter(const UTF8String& inPath, bool inCreateNew,
                             bool inCreateNewWhenUnfinished, SInt32* outError) {
  SInt32 error = kQorError_InvalidParameter;
  auto answer = [&](bool inResult) {
    if (outError != nullptr) *outError = inResult ? kQorError_NoError : error;
    return inResult;
  };
  if (mModified) {
    QOR_LOG_ERROR(kComponent, "DataCacheEx::Open - %s has uncommitted changes", mPath.c_str());
    return answer(false);
  }
  UTF8String tempPath;
  UTF8String newPath;
  if (!MakeTempFileNames(inPath, tempPath, newPath)) {
    QOR_LOG_ERROR(kComponent, "DataCacheEx::Open - %s has no file extension", inPath.c_str());
    return answer(false);
  }
  // A main file that another writer replaced while this one was idle is not ours to finish.
  if (!mWriterLock.IsHeld()) ForgetMainIfReplaced();
  CloseOrForget(mNew);
  CloseOrForget(mTemp);
  CloseOrForget(mMain);
  ResetTransaction();
  mPath.clear();
  mCreateNew = inCreateNew;
  if (!TakeWriterLock(inPath, true)) {
    error = kQorError_FileNotFound;
    return answer(false);
  }
  // Whatever fails from here gives the lock up again.
  auto fail = [&]() {
    mWriterLock.Release();
    return answer(false);
  };

  // A finished new companion is the complete result of a commit that stopped before (or while)
  // it replaced the main file: finish that commit.
  if (IsPendingCommitResult(newPath)) {
    QOR_LOG_INFO(kComponent, "%s: completing an interrupted commit", inPath.c_str());
    if (FileStream::SyncFile(newPath.c_str()) == kQorError_NoError &&
        FileStream::Rename(newPath.c_str(), inPath.c_str()) == kQorError_NoError) {
      if (FileStream::Delete(tempPath.c_str()) != kQorError_NoError) {
        QOR_ASSERT_FAILED(kComponent, "assertResult");
      }
    } else {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
    }
  }

  if (inCreateNewWhenUnfinished && DataCache::IsMarkedIncomplete(inPath)) mCreateNew = true;
  if (!mMain.Open(inPath, mCreateNew, &error)) {
    // Only a header that says so is recreated: any other file that does not load may hold
    // samples (or be no cache at all) and is left exactly as it is.
    if (error == kQorError_InvalidData && DataCache::IsMarkedUnfinishedOrCorrupt(inPath)) {
      QOR_LOG_ERROR(kComponent, "%s is marked as corrupt. deleting and creating new file",
                    inPath.c_str());
      if (!mMain.Open(inPath, true, &error)) return fail();
    } else {
      QOR_LOG_ERROR(kComponent, "%s could not be opened. (%s)", inPath.c_str(),
                    mMain.GetLoadProblem());
      return fail();
    }
  }
  mPath = inPath;
  mOwnsCompanions = true;
  RememberMainStamp();
  return answer(true);
}

bool DataCacheEx::OpenWithoutRecovery(const UTF8String& inPath, SInt32* outError) {
  SInt32 error = kQorError_InvalidParameter;
  bool opened = false;
  if (!mModified) {
    if (!mWriterLock.IsHeld()) ForgetMainIfReplaced();
    CloseOrForget(mNew);
    CloseOrForget(mTemp);
    CloseOrForget(mMain);
    ResetTransaction();
    mPath.clear();
    mCreateNew = false;
    // A reader holds no lock.
    mWriterLock.Release();
    // A reader creates nothing: a missing file is not found.
    if (FileStream::Exists(inPath.c_str())) {
      opened = mMain.Open(inPath, false, &error);
    } else {
      error = kQorError_FileNotFound;
    }
    if (opened) mPath = inPath;
  }
  if (outError != nullptr) *outError = opened ? kQorError_NoError : error;
  return opened;
}

bool DataCacheEx::OpenCompanions() {
  UTF8String tempPath;
  UTF8String newPath;
  if (!MakeTempFileNames(mMain.GetPath(), tempPath, newPath)) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  // Changes need the writer lock; an idle writer that gave it up takes it again.
  if (!TakeWriterLock(mMain.GetPath(), true)) return false;
  mOwnsCompanions = true;
  // A finished result of an earlier commit is never emptied: it waits for the next Open.
  if (IsPendingCommitResult(newPath)) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  if (!OpenCompanion(mTemp, tempPath, mCreateNew)) {
    mMain.CloseReadOnly();
    return false;
  }
  // Samples left by an interrupted transaction are merged at the next commit.
  if (!mTemp.IsEmpty()) QOR_ASSERT_FAILED(kComponent, "assertResult");
  if (!OpenCompanion(mNew, newPath, mCreateNew)) {
    mMain.CloseReadOnly();
    CloseOrForget(mTemp);
    return false;
  }
  if (!mNew.IsEmpty()) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    CloseOrForget(mTemp);
    mNew.CloseReadOnly();
    return false;
  }
  return true;
}

bool DataCacheEx::Add(const DataCacheSample& inSample) {
  return AddSampleData(inSample.GetUid(), inSample.GetTime(), inSample.GetSize(),
                       inSample.GetData());
}

bool DataCacheEx::AddSampleData(const UTF8String& inUid, const AvTime& inTime, SInt32 inSize,
                                const void* inData) {
  if (!mModified) {
    if (!OpenCompanions()) {
      QOR_LOG_ERROR(kComponent, "could not open temporary datacache files for %s", mPath.c_str());
      return false;
    }
    mModified = true;
  }
  return mTemp.AddSampleData(inUid, inTime, inSize, inData);
}

bool DataCacheEx::SetProcessNext(const UTF8String& inUid, const AvTime& inTime) {
  if (!mModified) {
    if (!OpenCompanions()) {
      QOR_LOG_ERROR(kComponent, "could not open temporary datacache files for %s", mPath.c_str());
      return false;
    }
    mModified = true;
  }
  return mTemp.SetProcessNext(inUid, inTime);
}

bool DataCacheEx::CommitExcluding(const ExcludedUids& inExcluded, bool inKeepWriterLock) {
  UTF8String tempPath;
  UTF8String newPath;
  if (!MakeTempFileNames(mMain.GetPath(), tempPath, newPath)) return false;
  const UTF8String mainPath = mMain.GetPath();
  // Changes hold the lock, so an object without it has nothing pending: while another writer has
  // the file, it is forgotten without touching the main file or the companions.
  if (!mWriterLock.IsHeld()) {
    ForgetMainIfReplaced();
    if (!TakeWriterLock(mainPath, false)) {
      if (mModified || !inExcluded.empty()) return false;
      CloseReadOnly();
      return true;
    }
    // The main file as it is now is the one to replace.
    if (!mMain.IsOpen() && !inExcluded.empty()) {
      CloseReadOnly();
      return false;
    }
  }
  CommitStep(DataCacheCommitStep::kBegin);
  // A temporary cache loaded from a leftover companion is finished at its close only when
  // records were added to it, so times set without samples travel to the merge in memory.
  ProcessNextTimes tempProcessNext;
  if (mModified) {
    for (SInt32 key = 0; key < mTemp.GetTrackCount(); ++key) {
      const UTF8String uid = mTemp.GetUidFromKey(key);
      AvTime processNext;
      if (mTemp.GetProcessNext(uid, processNext)) tempProcessNext.emplace_back(uid, processNext);
    }
  }
  // A main file this transaction created holds nothing, and the merge's result replaces it, so
  // it is never written in place: finishing it needs the file exclusively, which the shared open
  // of any reader at that moment (another task looking at its header) would refuse.
  const bool merging = mModified || !inExcluded.empty();
  const bool mainIsNew = merging && mMain.IsNewAndEmpty();
  if (mainIsNew) mMain.CloseReadOnly();
  if (!mMain.Close() || !mTemp.Close() || !mNew.Close()) return false;
  CommitStep(DataCacheCommitStep::kCachesClosed);

  if (merging) {
    bool committed = false;
    try {
      committed =
          CommitPending(mainPath, tempPath, newPath, inExcluded, tempProcessNext, mainIsNew);
    } catch (...) {
      // A partial result must never be finished (it would look like a commit result); what
      // this transaction wrote stays in the finished temporary companion.
      mNew.CloseReadOnly();
      mTemp.CloseReadOnly();
      mMain.CloseReadOnly();
      ResetTransaction();
      mWriterLock.Release();
      throw;
    }
    // Every cache is closed now; what did not reach the main file stays in the companions, for
    // the next writer's open to recover.
    ResetTransaction();
    if (!committed) {
      mWriterLock.Release();
      return false;
    }
  } else if (mOwnsCompanions) {
    // Leftovers of an interrupted transaction; a finished result is kept for the next Open.
    if (FileStream::Delete(tempPath.c_str()) != kQorError_NoError) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      return false;
    }
    if (!IsPendingCommitResult(newPath) &&
        FileStream::Delete(newPath.c_str()) != kQorError_NoError) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      return false;
    }
  }
  mPath.clear();
  ResetTransaction();
  if (!inKeepWriterLock) mWriterLock.Release();
  return true;
}

bool DataCacheEx::CommitPending(const UTF8String& inMainPath, const UTF8String& inTempPath,
                                const UTF8String& inNewPath, const ExcludedUids& inExcluded,
                                const ProcessNextTimes& inTempProcessNext,
                                bool inMainIsNew) {
  // A partial result is removed, so a failed commit leaves no more than the job's own
  // companion; a finished result of an earlier commit is never touched.
  auto dropPartialResult = [&inNewPath]() {
    if (!IsPendingCommitResult(inNewPath)) FileStream::Delete(inNewPath.c_str());
    return false;
  };
  auto abandon = [this, &dropPartialResult]() {
    mMain.CloseReadOnly();
    mTemp.CloseReadOnly();
    // Never finished: a partial result must not look like a commit result.
    mNew.CloseReadOnly();
    return dropPartialResult();
  };
  // This transaction's own companion was finished at its close and must load; a leftover of an
  // earlier job (a commit that only drops tracks) is recovered as the companions' opening does.
  auto openTemp = [&]() {
    return mModified ? mTemp.Open(inTempPath, false, nullptr)
                     : OpenCompanion(mTemp, inTempPath, false);
  };
  // A new main file is merged as the empty cache it is, closed.
  if ((!inMainIsNew && !mMain.Open(inMainPath, false, nullptr)) || !openTemp() ||
      IsPendingCommitResult(inNewPath) || !mNew.Open(inNewPath, true, nullptr)) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return abandon();
  }
  CommitStep(DataCacheCommitStep::kCachesReopened);

  if (!Merge(mTemp, mMain, mNew, inExcluded)) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return abandon();
  }
  CommitStep(DataCacheCommitStep::kMerged);

  // "ProcessNext" of every track, the temporary cache's value winning over the main one's.
  for (DataCache* source : {&mMain, &mTemp}) {
    for (SInt32 key = 0; key < source->GetTrackCount(); ++key) {
      const UTF8String uid = source->GetUidFromKey(key);
      AvTime processNext;
      if (source->GetProcessNext(uid, processNext) && !mNew.SetProcessNext(uid, processNext)) {
        QOR_ASSERT_FAILED(kComponent, "assertResult");
        return abandon();
      }
    }
  }
  for (const auto& entry : inTempProcessNext) {
    if (!mNew.SetProcessNext(entry.first, entry.second)) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      return abandon();
    }
  }
  CommitStep(DataCacheCommitStep::kProcessNextCopied);

  // Finishing writes the footer, then the header, each synced.
  const bool mainClosed = CloseOrForget(mMain);
  const bool tempClosed = CloseOrForget(mTemp);
  const bool newClosed = CloseOrForget(mNew);
  if (!mainClosed || !tempClosed || !newClosed) return dropPartialResult();
  CommitStep(DataCacheCommitStep::kCachesFinished);

  if (FileStream::Rename(inNewPath.c_str(), inMainPath.c_str()) != kQorError_NoError) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  CommitStep(DataCacheCommitStep::kReplaced);
  if (FileStream::Delete(inTempPath.c_str()) != kQorError_NoError) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  CommitStep(DataCacheCommitStep::kCompanionDeleted);
  return true;
}

bool DataCacheEx::Merge(DataCache& inFirst, DataCache& inSecond, DataCache& inTarget,
                        const ExcludedUids& inExcluded) {
  if (!inTarget.IsEmpty() || inFirst.IsModified() || inSecond.IsModified()) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  // One cursor per source track, walking the track in time order through its index.
  struct Cursor {
    DataCache* cache;
    const DataCacheNavIndex* nav;
    size_t index;
    DataCacheSample sample;
    AvTime time;
    Float64 storedSeconds;
    bool valid;
  };
  std::vector<Cursor> cursors;
  auto read = [](Cursor& cursor) {
    if (cursor.index >= cursor.nav->size()) {
      cursor.valid = false;
      return true;
    }
    if (!cursor.cache->Seek((*cursor.nav)[cursor.index].position) ||
        !cursor.cache->ReadNextSample(cursor.sample, &cursor.storedSeconds)) {
      return false;
    }
    cursor.time = cursor.sample.GetTime();
    cursor.valid = !cursor.time.IsInvalid();
    return true;
  };
  for (DataCache* source : {&inFirst, &inSecond}) {
    for (SInt32 key = 0; key < source->GetTrackCount(); ++key) {
      const DataCacheNavIndex* nav = source->GetNavIndex(key);
      if (nav == nullptr || nav->empty() || inExcluded.count(source->GetUidFromKey(key)) != 0) {
        continue;
      }
      cursors.push_back(Cursor{source, nav, 0, DataCacheSample(), AvTime::Invalid(), 0.0, false});
    }
  }
  for (Cursor& cursor : cursors) {
    if (!read(cursor)) return false;
  }
  std::map<UTF8String, AvTime> lastMerged;
  for (;;) {
    Cursor* best = nullptr;
    for (Cursor& cursor : cursors) {
      // Strictly earlier only: of equal times the cursor met first wins.
      if (cursor.valid && (best == nullptr || cursor.time < best->time)) best = &cursor;
    }
    if (best == nullptr) return true;
    const UTF8String& uid = best->sample.GetUid();
    const auto last = lastMerged.find(uid);
    if (last == lastMerged.end() || !(last->second >= best->time)) {
      // The stored time travels as it is: a merge never moves a time it keeps.
      if (!inTarget.AddStoredSample(best->sample, best->storedSeconds)) return false;
    }
    lastMerged[uid] = best->time;
    ++best->index;
    if (!read(*best)) return false;
  }
}

bool DataCacheEx::ConcatCaches(DataCache& inA, DataCache& inB, DataCache& inTarget,
                               const AvTime& inShift) {
  if (!inTarget.IsEmpty()) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  if (inA.IsModified() || inB.IsModified() || inShift.GetDenom() <= 0) return false;
  AvTime shift = inShift;
  // Stored times have the seconds denominator; the shift joins them there.
  if (shift.GetDenom() != kSecondsDenominator) shift.ReDenom(kSecondsDenominator);
  std::map<UTF8String, AvTime> latest;
  DataCacheSample sample;
  Float64 storedSeconds = 0;
  if (!inA.Seek(0)) return false;
  while (inA.GetPosition() < inA.GetSize()) {
    if (!inA.ReadNextSample(sample, &storedSeconds)) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      return false;
    }
    const auto it = latest.find(sample.GetUid());
    if (it == latest.end() || sample.GetTime() > it->second) latest[sample.GetUid()] = sample.GetTime();
    if (!inTarget.AddStoredSample(sample, storedSeconds)) return false;
  }
  if (!inB.Seek(0)) return false;
  while (inB.GetPosition() < inB.GetSize()) {
    if (!inB.ReadNextSample(sample)) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      return false;
    }
    const AvTime shifted = sample.GetTime() + shift;
    const auto it = latest.find(sample.GetUid());
    if (it != latest.end() && it->second >= shifted) {
      QOR_ASSERT_FAILED(kComponent, "false");
      return false;
    }
    sample.SetTime(shifted);
    if (!inTarget.AddSample(sample)) return false;
  }
  return true;
}

}  // namespace QOR
