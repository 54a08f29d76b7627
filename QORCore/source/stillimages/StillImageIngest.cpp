// "QORInternal.StillImageIngest": N workers decode, shrink and hand every image of a list or a
// folder to a chain of feature calls, each into a temporary data cache of its own; the temporary
// caches are then joined, worker after worker and with shifted times, into the target data cache.
// Also the command runner the data-cache fetch shares.
//
// The target is written only by the last move of the join, which replaces it atomically (with
// "DeleteDataCache" an existing target stays until then). The call holds the target's writer lock
// from its look at the target to that move, like any other writer of the file. Every other answer
// than 0 leaves the target as it was, and no temporary file behind.
#include <memory>
#include <string>
#include <vector>

#include "BuiltInFeatures.h"
#include "Clock.h"
#include "Connector.h"
#include "DataCache.h"
#include "DataCacheEx.h"
#include "FileLock.h"
#include "FileStream.h"
#include "IngestExecutor.h"
#include "LogMessage.h"
#include "OwnedFolder.h"
#include "Paths.h"
#include "PropertyList.h"
#include "PropertyPointer.h"
#include "QueueFillers.h"
#include "RunQueuedExecutor.h"
#include "SystemInfo.h"
#include "UTF8String.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";
// The bytes a command's parameter and result lists reserve before the call.
constexpr SInt32 kCommandListReserve = 65536;
// The join's data caches gather this many bytes before they write: more for large runs.
constexpr SInt32 kJoinBufferSmall = 1048576;
constexpr SInt32 kJoinBufferLarge = 67108864;
constexpr SInt64 kJoinLargeRunItems = 10000;
constexpr const char* kCacheExtension = "bmf";
// The work folders of a call: one in the temporary folder (the workers' caches, the accumulation
// and the join's step outputs), one beside the target (the last output, so that the final move
// never crosses file systems). What a call that died left in them is reclaimed by the next call.
constexpr const char* kWorkFolderPrefix = "StillImageIngest";

// The feature's parameters as read, in the order of its parameter table.
struct IngestParameters {
  bool hasList = false;
  std::vector<UTF8String> paths;
  bool hasFolder = false;
  UTF8String folder;
  bool hasTarget = false;
  UTF8String target;
  bool deleteDataCache = false;
  bool scanRecursive = false;
  bool useFileIterator = true;
  bool hasUid = false;
  UTF8String uid;
  SInt32 maxThreads = 0;
  bool chainRuns = false;
};

// A string parameter counts only when it holds a string.
bool ReadString(const PropertyList& inParameters, const char* inKey, UTF8String& outValue) {
  const PropertyPointer value = inParameters[inKey];
  const char* text = nullptr;
  if (value.IsMissing() || !value.IsString() || !value.GetStringOut(&text) || text == nullptr) {
    return false;
  }
  outValue = UTF8String(text);
  return true;
}

// A bool or SInt32 parameter that is missing or of another type keeps its default.
bool ReadBool(const PropertyList& inParameters, const char* inKey, bool inDefault) {
  const PropertyPointer value = inParameters[inKey];
  bool result = inDefault;
  if (value.IsMissing() || !value.IsBool() || !value.GetBool(&result)) return inDefault;
  return result;
}

SInt32 ReadInt32(const PropertyList& inParameters, const char* inKey, SInt32 inDefault) {
  const PropertyPointer value = inParameters[inKey];
  SInt32 result = inDefault;
  if (value.IsMissing() || !value.IsInt32() || !value.GetSInt32Out(&result)) return inDefault;
  return result;
}

IngestParameters ReadParameters(const PropertyList& inParameters) {
  IngestParameters read;
  const PropertyPointer list = inParameters[QOR_INGEST_KEY_FILE_PATHES];
  if (!list.IsMissing()) {
    read.hasList = true;
    if (list.IsNode()) {
      const SInt32 count = list.Count();
      for (SInt32 i = 0; i < count; ++i) {
        const PropertyPointer entry = list[i];
        const char* text = nullptr;
        if (entry.IsString() && entry.GetStringOut(&text) && text != nullptr) {
          read.paths.emplace_back(text);
        } else {
          read.paths.emplace_back();  // an entry that is not a string is the empty path
        }
      }
    }
  } else {
    read.hasFolder = ReadString(inParameters, QOR_INGEST_KEY_FOLDER_PATH, read.folder);
  }
  read.hasTarget = ReadString(inParameters, QOR_INGEST_KEY_DATA_CACHE_PATH, read.target);
  read.deleteDataCache = ReadBool(inParameters, QOR_INGEST_KEY_DELETE_DATA_CACHE, false);
  read.scanRecursive = ReadBool(inParameters, QOR_INGEST_KEY_SCAN_RECURSIVE, false);
  read.useFileIterator = ReadBool(inParameters, QOR_INGEST_KEY_USE_FILE_ITERATOR, true);
  read.hasUid = ReadString(inParameters, QOR_INGEST_KEY_UID, read.uid);
  read.maxThreads = ReadInt32(inParameters, QOR_INGEST_KEY_MAX_THREADS, GetCPUCount());
  // Workers without "Ingest" commands would all end at once and leave an empty target that
  // blocks every later ingest into it; such a chain is refused up front.
  const PropertyPointer chain = inParameters[QOR_INGEST_KEY_COMMAND_CHAIN];
  read.chainRuns = !chain.IsMissing() && chain.IsNode() &&
                   !BuildCommandGroup(chain.GetNode(), "Ingest").empty();
  return read;
}

bool IsValid(const IngestParameters& inRead) {
  const bool hasSource = inRead.hasList ? !inRead.paths.empty() : inRead.hasFolder;
  return hasSource && inRead.hasTarget && !inRead.target.empty() && inRead.hasUid &&
         !inRead.uid.empty() && inRead.chainRuns;
}

// -1 and anything above the CPU count give the CPU count, anything below 1 gives 1; a list of
// fewer paths than that gives one worker per path.
SInt32 WorkerCount(const IngestParameters& inRead) {
  const SInt32 cpus = GetCPUCount();
  SInt32 count = inRead.maxThreads;
  if (count == -1 || count > cpus) count = cpus;
  if (count < 1) count = 1;
  if (inRead.hasList && inRead.paths.size() < static_cast<size_t>(count)) {
    count = static_cast<SInt32>(inRead.paths.size());
  }
  return count;
}

// The folder the join's last output goes in: the target's own, so that the final move never
// crosses file systems; the current folder for a bare file name.
UTF8String TargetFolderOf(const UTF8String& inTarget) {
  if (FindPathSeparator(inTarget, static_cast<UInt32>(inTarget.length()), true) < 0) {
    return UTF8String(".");
  }
  const UTF8String parent = GetParentFolder(inTarget);
  return parent.empty() ? GetPathSeparator() : parent;
}

// Deletes the file when it exists; the deletion's answer.
QorError DeleteIfPresent(const UTF8String& inPath) {
  if (inPath.empty() || !FileStream::Exists(inPath.c_str())) return kQorError_NoError;
  return FileStream::Delete(inPath.c_str());
}

// Deletes the target's "_temp" and "_new" companions, so that none of them is merged into or
// adopted over the new file later. The target itself stays until the new one replaces it.
QorError DeleteTargetCompanions(const UTF8String& inTarget) {
  UTF8String tempPath;
  UTF8String newPath;
  if (!DataCacheEx::MakeTempFileNames(inTarget, tempPath, newPath)) return kQorError_NoError;
  for (const UTF8String* companion : {&tempPath, &newPath}) {
    const QorError answer = DeleteIfPresent(*companion);
    if (answer != kQorError_NoError) {
      QOR_LOG_ERROR(kComponent, "StillImageIngest: could not delete %s", companion->c_str());
      return answer;
    }
  }
  return kQorError_NoError;
}

// The join's three files; whatever of them still exists when the call ends is deleted.
struct JoinFiles {
  UTF8String lastOutput;
  UTF8String accumulation;
  UTF8String stepOutput;

  ~JoinFiles() {
    DeleteIfPresent(lastOutput);
    DeleteIfPresent(accumulation);
    DeleteIfPresent(stepOutput);
  }
};

// Makes a unique path or logs why not; the answer is 1 on failure.
QorError MakeJoinPath(const UTF8String& inFolder, const char* inPrefix, UTF8String& outPath) {
  const QorError made =
      MakeUniqueFilePath(inFolder, UTF8String(kCacheExtension), UTF8String(inPrefix), outPath);
  if (made == kQorError_NoError) return kQorError_NoError;
  QOR_LOG_ERROR(kComponent, "StillImageIngest: no file name available in %s (%d)",
                inFolder.empty() ? "the temporary folder" : inFolder.c_str(),
                static_cast<int>(made));
  return kQorError_Failure;
}

struct JoinTotals {
  SInt32 samples = 0;
  SInt32 images = 0;
};

// Joins the workers' caches into the target: one step per worker, the accumulation and the
// worker's samples shifted by the samples joined so far into the step's output, which replaces
// the accumulation (or, at the last step, the target).
QorError JoinCaches(const std::vector<std::shared_ptr<Ingest_Executor>>& inWorkers,
                    const UTF8String& inUid, const UTF8String& inTarget, SInt32 inBufferBytes,
                    const JoinFiles& inFiles, JoinTotals& outTotals) {
  for (size_t i = 0; i < inWorkers.size(); ++i) {
    const Ingest_Executor& worker = *inWorkers[i];
    const bool last = i + 1 == inWorkers.size();
    const UTF8String& output = last ? inFiles.lastOutput : inFiles.stepOutput;
    DataCache accumulation(inBufferBytes);
    DataCache stepOutput(inBufferBytes);
    DataCache workerCache(inBufferBytes);
    SInt32 openError = 0;
    if (!accumulation.Open(inFiles.accumulation, false, &openError) ||
        !stepOutput.Open(output, true, &openError) ||
        !workerCache.Open(worker.GetTempPath(), false, &openError)) {
      QOR_LOG_ERROR(kComponent, "StillImageIngest: a data cache of the join could not be opened (%d)",
                    static_cast<int>(openError));
      return kQorError_FileNotFound;
    }
    QOR_LOG_INFO_PLAIN(kComponent, "Concat datacaches at total samples written=%d",
                       outTotals.samples);
    const AvTime shift(static_cast<Float64>(outTotals.samples));
    if (!DataCacheEx::ConcatCaches(accumulation, workerCache, stepOutput, shift)) {
      QOR_LOG_ERROR(kComponent, "StillImageIngest: could not join %s", worker.GetTempPath().c_str());
      return kQorError_FileNotFound;
    }
    outTotals.samples += worker.GetSamplesWritten();
    outTotals.images += static_cast<SInt32>(worker.GetCount());
    const AvTime next(static_cast<Float64>(outTotals.samples));
    if (!stepOutput.SetProcessNext(inUid, next)) {
      QOR_LOG_ERROR(kComponent, "StillImageIngest: could not record the next time in %s",
                    output.c_str());
      return kQorError_FileNotFound;
    }
    workerCache.CloseReadOnly();
    if (!stepOutput.Close()) {
      QOR_LOG_ERROR(kComponent, "StillImageIngest: could not finish %s", output.c_str());
      return kQorError_FileNotFound;
    }
    accumulation.CloseReadOnly();
    FileStream::Delete(worker.GetTempPath().c_str());
    FileStream::Delete(inFiles.accumulation.c_str());
    const UTF8String& destination = last ? inTarget : inFiles.accumulation;
    // The last move replaces an existing target in one step: it holds the old or the new file.
    const QorError moved = FileStream::Rename(output.c_str(), destination.c_str());
    if (moved != kQorError_NoError && !FileStream::Exists(output.c_str())) {
      // The move itself happened; only the folder's sync after it failed.
      QOR_LOG_ERROR(kComponent, "StillImageIngest: moved %s to %s, but could not sync its folder",
                    output.c_str(), destination.c_str());
    } else if (moved != kQorError_NoError) {
      QOR_LOG_ERROR(kComponent, "StillImageIngest: could not move %s to %s", output.c_str(),
                    destination.c_str());
      return last ? kQorError_FileNotFound : moved;
    }
  }
  return kQorError_NoError;
}

void AppendResultKeys(PropertyList& outResult, SInt32 inErrors, SInt32 inSamples) {
  outResult.AddInt32Named(QOR_INGEST_KEY_INGEST_ERROR_COUNT, inErrors);
  outResult.AddInt32Named(QOR_INGEST_KEY_DATACACHE_SAMPLES, inSamples);
}

void LogPerformance(ScopedTimer& inTimer, SInt32 inImages, SInt32 inSamples, SInt32 inErrors) {
  if (inImages <= 0) {
    QOR_LOG_INFO_PLAIN(kComponent, "StillImageIngest Performance: Nothing done");
    return;
  }
  const Float64 milliseconds = inTimer.Stop();
  QOR_LOG_INFO_PLAIN(kComponent, "Processed %d images (of %d files)", inImages, inSamples);
  QOR_LOG_INFO_PLAIN(kComponent, "%d errors occured", inErrors);
  const Float64 perSecond = milliseconds > 0.0 ? inImages * 1000.0 / milliseconds : 0.0;
  const Float64 perFrame = milliseconds / inImages;
  QOR_LOG_INFO_PLAIN(kComponent, "StillImageIngest Performance: %5.1f frames per s",
                     static_cast<double>(static_cast<float>(perSecond)));
  QOR_LOG_INFO_PLAIN(kComponent, "StillImageIngest Performance: %5.2f ms per frame",
                     static_cast<double>(static_cast<float>(perFrame)));
}

}  // namespace

QorError StillImageIngest(const std::shared_ptr<Connector>& inConnector,
                          IProgressStatusSuite* inProgress, const PropertyList& inParameters,
                          PropertyList& outResult) {
  // 1. and 2. The temporary folder (empty on failure: MakeUniqueFilePath then asks again) and
  // the parameters.
  UTF8String tempFolder;
  if (!FileStream::GetSpecialPath(kSpecialPath_Temp, tempFolder)) tempFolder.clear();
  const IngestParameters read = ReadParameters(inParameters);
  if (!IsValid(read)) {
    QOR_LOG_INFO_PLAIN(kComponent, "Invalid parameter detected in StillImageIngest");
    return kQorError_InvalidParameter;
  }
  const SInt32 workerCount = WorkerCount(read);
  const UTF8String& target = read.target;

  // 3. An existing target is kept unless the caller asked for its replacement.
  if (FileStream::IsFolder(target.c_str())) {
    QOR_LOG_ERROR(kComponent, "StillImageIngest: %s is a folder", target.c_str());
    return kQorError_AccessDenied;
  }
  // What calls that died left behind goes first.
  const UTF8String targetFolder = TargetFolderOf(target);
  OwnedFolder::ReclaimAbandoned(tempFolder, kWorkFolderPrefix);
  OwnedFolder::ReclaimAbandoned(targetFolder, kWorkFolderPrefix);
  // The work folders (one beside the target, so that a missing target folder answers 1 here).
  // The folders go after every file in them.
  OwnedFolder tempWork;
  OwnedFolder targetWork;
  if (tempWork.Create(tempFolder, kWorkFolderPrefix) != kQorError_NoError ||
      targetWork.Create(targetFolder, kWorkFolderPrefix) != kQorError_NoError) {
    QOR_LOG_ERROR(kComponent, "StillImageIngest: no work folder could be made");
    return kQorError_Failure;
  }
  // The target's writer lock, held until the call ends: no other writer (a feature call, an
  // ingest, a push, another still-image ingest) opens the target while this call looks at it,
  // deletes its companions or moves the new file over it, and none is replaced under it.
  FileLock targetLock;
  if (!DataCacheEx::TakeWriterLock(targetLock, target, true)) return kQorError_FileNotFound;
  // A finished commit result beside a missing target is the target's content to come: the next
  // writer's open moves it over whatever this call would write, so it counts as existing.
  if (!read.deleteDataCache &&
      (FileStream::Exists(target.c_str()) || DataCacheEx::HasPendingCommit(target))) {
    AppendResultKeys(outResult, 0, 0);
    return kQorError_NoError;
  }
  if (read.deleteDataCache) {
    if (inConnector) inConnector->CloseDataCache(target);
    const QorError deleted = DeleteTargetCompanions(target);
    if (deleted != kQorError_NoError) return deleted;
  }

  ScopedTimer timer;
  QOR_LOG_INFO_PLAIN(kComponent, "Use %d threads.", workerCount);

  // 4. The workers' caches, then the join's files, all named before any worker starts.
  std::vector<std::shared_ptr<Ingest_Executor>> workers;
  RunExecutor::Executors executors;
  for (SInt32 i = 0; i < workerCount; ++i) {
    UTF8String workerPath;
    if (MakeJoinPath(tempWork.GetPath(), "Datacache", workerPath) != kQorError_NoError) {
      return kQorError_Failure;
    }
    workers.push_back(std::make_shared<Ingest_Executor>(workerPath, inParameters));
    executors.push_back(workers.back());
  }
  JoinFiles files;
  if (MakeJoinPath(targetWork.GetPath(), "DatacacheTemp", files.lastOutput) != kQorError_NoError ||
      MakeJoinPath(tempWork.GetPath(), "DatacacheTemp", files.accumulation) != kQorError_NoError ||
      MakeJoinPath(tempWork.GetPath(), "TempDatacacheTemp", files.stepOutput) != kQorError_NoError) {
    return kQorError_Failure;
  }

  // 5. The pipeline: one filler, N workers. The executor goes before the workers.
  SInt64 countedItems = 0;
  {
    RunQueuedExecutor<UTF8String> executor(executors, true);
    QOR_LOG_INFO_PLAIN(kComponent, "Asynchronously requested filling queue");
    QorError started = kQorError_NoError;
    if (read.hasList) {
      started = executor.StartFilling(PushFilesToQueue{read.paths});
    } else if (read.useFileIterator) {
      started = executor.StartFilling(IterateAndPushToQueue{read.folder, read.scanRecursive});
    } else if (read.scanRecursive) {
      started = executor.StartFilling(BrowseFolderRecursivelyAndPushToQueue{read.folder});
    } else {
      started = executor.StartFilling(BrowseFolderAndPushToQueue{read.folder});
    }
    if (started != kQorError_NoError) return kQorError_Failure;

    SleepMilliseconds(1);
    const QorError ran = executor.Run(inProgress);
    QOR_LOG_INFO_PLAIN(kComponent, "Done with all threads");
    executor.WaitForFilling();
    if (ran == kQorError_Aborted) {
      QOR_LOG_INFO_PLAIN(kComponent, "StillImageIngest: Aborted !");
      return kQorError_Aborted;
    }

    // 6. Workers that could not keep their samples, or that all ended before taking a file, fail
    // the call: a target without their files would look complete.
    bool reachedLoop = false;
    for (size_t i = 0; i < workers.size(); ++i) {
      if (workers[i]->HasStoreFailure()) {
        QOR_LOG_ERROR(kComponent, "StillImageIngest: worker %d could not store its samples",
                      static_cast<int>(i));
        return kQorError_Failure;
      }
      reachedLoop = reachedLoop || workers[i]->ReachedLoop();
    }
    if (!reachedLoop) {
      for (size_t i = 0; i < workers.size(); ++i) {
        QOR_LOG_ERROR(kComponent, "StillImageIngest: worker %d ended before taking a file (%d)",
                      static_cast<int>(i), static_cast<int>(executor.GetResult(i)));
      }
      return kQorError_Failure;
    }
    countedItems = executor.GetTotalCountedItemsDone();
  }

  // 7. The join, over the workers that have a cache; a worker that could not open one took no
  // file and is left out.
  std::vector<std::shared_ptr<Ingest_Executor>> joined;
  SInt32 errors = 0;
  for (const std::shared_ptr<Ingest_Executor>& worker : workers) {
    errors += worker->GetErrorCount();
    if (FileStream::Exists(worker->GetTempPath().c_str())) joined.push_back(worker);
  }
  if (joined.empty()) {
    QOR_LOG_ERROR(kComponent, "StillImageIngest: no worker left a data cache");
    return kQorError_Failure;
  }
  const SInt32 bufferBytes = countedItems > kJoinLargeRunItems ? kJoinBufferLarge
                                                               : kJoinBufferSmall;
  JoinTotals totals;
  const QorError joinedAnswer =
      JoinCaches(joined, read.uid, target, bufferBytes, files, totals);
  // Later feature calls of this connection read the new file.
  if (inConnector) inConnector->CloseDataCache(target);
  if (joinedAnswer != kQorError_NoError) return joinedAnswer;

  // 8. The figures and the result.
  LogPerformance(timer, totals.images, totals.samples, errors);
  AppendResultKeys(outResult, errors, totals.samples);
  return kQorError_NoError;
}

QorError RunCommandsFromParameters(const UTF8String& inUID,
                                   const std::shared_ptr<Connector>& inConnector,
                                   const char* inKey, const PropertyList& inParameters,
                                   const PropertyList* inExtra, PropertyList& outResult) {
  if (inKey == nullptr || !inConnector) return kQorError_NoError;
  const PropertyPointer command = inParameters[inKey];
  if (command.IsMissing() || !command.IsNode()) return kQorError_NoError;
  PropertyList callParameters = command.GetNode();
  if (callParameters.IsEmpty()) return kQorError_NoError;
  // Room up front, so that the usual command never regrows its lists.
  callParameters.Reserve(kCommandListReserve);
  if (inExtra != nullptr && !inExtra->IsEmpty() && !callParameters.Append(*inExtra)) {
    QOR_ASSERT_FAILED(kComponent, "callParameters.Append(*inExtra)");
  }
  PropertyList response;
  response.Reserve(kCommandListReserve);
  const QorError answer = inConnector->CallFeatureAlgorithmSync(nullptr, inUID.c_str(),
                                                                callParameters, response, nullptr);
  if (!response.IsEmpty() && !outResult.Append(response)) {
    QOR_ASSERT_FAILED(kComponent, "outResult.Append(response)");
  }
  return answer;
}

}  // namespace QOR
