/*
 * Runs one ingest worker from connection to committed cache. Execute registers a connection, opens
 * the cache, splits the command chain into three sorted groups and runs them around RunLoop, which
 * turns each queued path into one cache sample. Responses feed forward: within a group, and within
 * one image's commands, a later request starts with what the earlier ones answered. Failures
 * travel two ways, as the returned QorError and as atomic flags and counters that stay readable on
 * the worker after Execute returns. A storage failure also aborts the shared queue, which ends the
 * other workers' loops.
 */
#include "IngestExecutor.h"

#include <boost/crc.hpp>

#include <algorithm>
#include <cstring>

#include "CodecRegistry.h"
#include "Connector.h"
#include "CriticalSection.h"
#include "DataCacheEx.h"
#include "FileStream.h"
#include "ImageDownscaler.h"
#include "LogMessage.h"
#include "Paths.h"
#include "ProcessObjects.h"
#include "PropertyPointer.h"
#include "QORManager.h"
#include "SystemInfo.h"
#include "Task.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";

bool StartsWith(const char* inName, const char* inPrefix) {
  return std::strncmp(inName, inPrefix, std::strlen(inPrefix)) == 0;
}

// The group an entry's name selects: 0 Initialize, 1 Ingest, 2 Finalize, -1 none.
int GroupOf(const char* inName) {
  // Only the beginning of the name counts, and case matters: "Ingest2" gives 1, "ingest" gives -1.
  if (StartsWith(inName, "Initialize")) return 0;
  if (StartsWith(inName, "Ingest")) return 1;
  if (StartsWith(inName, "Finalize")) return 2;
  return -1;
}

// Releases the connection when the work function ends, on every path.
class ConnectorRelease {
 public:
  explicit ConnectorRelease(std::shared_ptr<Connector> inConnector)
      : mConnector(std::move(inConnector)) {}
  ~ConnectorRelease() { ReleaseConnector(mConnector); }
  ConnectorRelease(const ConnectorRelease&) = delete;
  ConnectorRelease& operator=(const ConnectorRelease&) = delete;

 private:
  std::shared_ptr<Connector> mConnector;
};

// A property of another type reads as 0; absent is -1.
SInt32 PreferredSizeOf(const PropertyList& inParameters, const char* inKey) {
  const PropertyPointer value = inParameters[inKey];
  // With -1 or 0 for both sides RunLoop leaves images at their decoded size; one positive side is
  // enough to try shrinking.
  if (value.IsMissing()) return -1;
  return value.GetSInt32();
}

}  // namespace

void ReleaseConnector(const std::shared_ptr<Connector>& inConnector) {
  if (!inConnector) return;
  ScopedLock lock(GetAPILock());
  // The caller still holds a reference here, so taking the connection out of the registry cannot
  // destroy it while the API lock is held.
  QORManager::RemoveConnector(inConnector);
}

UInt32 ComputeMediaID(const UTF8String& inNormalizedPath) {
  boost::crc_32_type crc;
  // The bytes up to the first NUL are hashed, without the terminator; an empty path gives 0. The
  // result depends on the path alone, so every worker computes the same ID for the same file.
  crc.process_bytes(inNormalizedPath.c_str(), std::strlen(inNormalizedPath.c_str()));
  return static_cast<UInt32>(crc.checksum());
}

StillImageCommands BuildCommandGroup(const PropertyList& inChain, const char* inPrefix) {
  // The prefix goes through the same test as the entry names, so it has to begin with one of the
  // three group names; any other value would gather the entries that belong to no group.
  const int wanted = GroupOf(inPrefix);
  StillImageCommands group;
  const SInt32 count = inChain.Count();
  for (SInt32 i = 0; i < count; ++i) {
    const PropertyPointer entry = inChain[i];
    const char* name = entry.GetName();
    if (name == nullptr || GroupOf(name) != wanted) continue;
    const std::string key(name);
    const bool seen = std::any_of(group.begin(), group.end(),
                                  [&key](const StillImageCommand& c) { return c.first == key; });
    if (seen) continue;  // the first entry of a name supplies its parameters
    group.emplace_back(key, entry.IsNode() ? entry.GetNode() : PropertyList());
  }
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp).
  std::stable_sort(group.begin(), group.end(),
                   [](const StillImageCommand& a, const StillImageCommand& b) {
                     // Byte order is not numeric order: "Ingest10" runs before "Ingest2", because
                     // '1' sorts before '2'. Chains that need ten or more steps must pad their
                     // numbers, as in "Ingest02".
                     return a.first < b.first;
                   });
  return group;
}

Ingest_Executor::Ingest_Executor(const UTF8String& inTempPath, const PropertyList& inParameters)
    : mTempPath(inTempPath), mParameters(inParameters), mCallDepth(FeatureCallDepth::Current()) {}

Ingest_Executor::~Ingest_Executor() {
  if (mTempPath.empty()) return;
  // A commit that failed part-way may have left the cache's companions too.
  UTF8String tempPath;
  UTF8String newPath;
  // The companion names are used only when this succeeds; otherwise the loop below handles
  // mTempPath alone.
  const bool companions = DataCacheEx::MakeTempFileNames(mTempPath, tempPath, newPath);
  for (const UTF8String* path : {&mTempPath, &tempPath, &newPath}) {
    if (path == &mTempPath || companions) {
      if (FileStream::Exists(path->c_str())) FileStream::Delete(path->c_str());
    }
  }
}

void Ingest_Executor::DoAbort() {
  // The base call sets the flag RunLoop reads and wakes a worker waiting in Pop, but neither
  // reaches a command that is already running; the progress status does.
  mProgress.Abort();
  QueuedExecutorBase<UTF8String>::DoAbort();
}

QorError Ingest_Executor::RunGroup(const std::shared_ptr<Connector>& inConnector,
                                   const UTF8String& inUID, const StillImageCommands& inGroup,
                                   bool inStopAtFailure, bool* outCalled) {
  PropertyList responses;
  QorError last = kQorError_NoError;
  for (const StillImageCommand& command : inGroup) {
    // Commands without parameters are not called and leave outCalled as it was, so a group made
    // only of them answers kQorError_NoError.
    if (command.second.IsEmpty()) continue;
    PropertyList request = responses;
    request.Append(command.second);
    PropertyList response;
    last = inConnector->CallFeatureAlgorithmSync(nullptr, inUID.c_str(), request, response,
                                                 nullptr);
    if (outCalled != nullptr) *outCalled = true;
    responses.Append(response);
    // Without inStopAtFailure the answer is that of the last command called: a failure followed by
    // a success returns kQorError_NoError.
    if (inStopAtFailure && last != kQorError_NoError) return last;
  }
  return last;
}

QorError Ingest_Executor::RunLoop(const std::shared_ptr<Connector>& inConnector,
                                  const UTF8String& inUID, const StillImageCommands& inIngest,
                                  DataCacheEx& inCache, SInt32 inPreferredWidth,
                                  SInt32 inPreferredHeight) {
  // One decode image and one shrink buffer serve every file of this worker.
  ImageBGRA32 decoded;
  ImageBGRA32 shrunk;
  std::vector<UInt8> shrinkBuffer;
  const bool wantsShrink = inPreferredWidth > 0 || inPreferredHeight > 0;
  for (;;) {
    // The abort flag is looked at only between files, so a file already taken is finished and
    // stored first.
    if (GetAbort()) return kQorError_Aborted;
    void* item = nullptr;
    // A null item is the end marker. An aborted queue makes Pop answer false, and both cases leave
    // the loop with kQorError_NoError.
    if (mQueue == nullptr || !mQueue->Pop(&item, -1) || item == nullptr) break;
    // Owning the path from here on frees it on every way out of the iteration, including the
    // folder skip below.
    std::unique_ptr<UTF8String> taken(static_cast<UTF8String*>(item));
    const UTF8String path = NormalizePath(*taken);
    // A plain folder listing queues subfolders too. They get no sample and change no counter.
    if (FileStream::IsFolder(path.c_str())) continue;

    const UInt32 mediaID = ComputeMediaID(path);
    const QorError decodeError = ImageEncoding::DecodeImageFile(decoded, path.c_str(), 0);
    const ImageBGRA32* image = &decoded;
    if (decodeError == kQorError_NoError && wantsShrink) {
      SInt32 width = 0;
      SInt32 height = 0;
      if (ComputePreferredSize(decoded.GetWidth(), decoded.GetHeight(), inPreferredWidth,
                               inPreferredHeight, &width, &height)) {
        // For example, 4000 x 3000 with a preferred width of 1000 becomes 1000 x 750 and needs
        // 3,000,000 bytes. The product is formed in size_t so that large sides do not overflow
        // SInt32.
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
        // The buffer only grows. Resizing may move it, which is harmless to shrunk because the
        // call below attaches it to the current address before it is read.
        if (shrinkBuffer.size() < bytes) shrinkBuffer.resize(bytes);
        if (DownscaleToPreferredSize(decoded, shrunk, shrinkBuffer.data(), inPreferredWidth,
                                     inPreferredHeight)) {
          image = &shrunk;
        }
      }
    }
    const bool ok = decodeError == kQorError_NoError;
    const SInt32 width = ok ? image->GetWidth() : -1;
    const SInt32 height = ok ? image->GetHeight() : -1;

    PropertyList responses;
    if (!ok) {
      QOR_LOG_ERROR(kComponent, "could not decode %s (%d)", path.c_str(),
                    static_cast<int>(decodeError));
      ++mErrorCount;
      responses.AddInt32Named("ImageError", decodeError);
    } else {
      const UInt8* pixels = image->GetPixels();
      for (const StillImageCommand& command : inIngest) {
        PropertyList request = responses;
        request.Append(command.second);
        // The request carries the bytes of the pointer, not the pixels. The address holds good
        // only during the synchronous call, since the next file reuses the same memory; a command
        // that needs the pixels later must copy them.
        request.AddBinary(kImageDataPtrKey, &pixels, sizeof(pixels));
        request.AddInt32Named("Width", width);
        request.AddInt32Named("Height", height);
        request.AddUInt32Named("MediaID", mediaID);
        PropertyList response;
        const QorError called = inConnector->CallFeatureAlgorithmSync(
            nullptr, inUID.c_str(), request, response, nullptr);
        // A failed command does not stop the ones after it, so one file can add several errors and
        // still count as ingested.
        if (called != kQorError_NoError) ++mErrorCount;
        responses.Append(response);
      }
    }
    PropertyList sample;
    sample.AddStringNamed("AssetFileName", path.c_str());
    sample.AddInt32Named("AssetFrameWidth", width);
    sample.AddInt32Named("AssetFrameHeight", height);
    sample.AddUInt32Named("AssetMediaID", mediaID);
    sample.BeginNodeNamed("RawData");
    sample.AddBinary("DaBytes", responses.GetData(), responses.GetSize());
    sample.EndNode();
    // The time is the number of samples already written. For a good, an undecodable and another
    // good file the times are 0, 1 and 2; mSamplesWritten ends at 3, IncrementCount has run twice
    // and mErrorCount has gained 1.
    const AvTime time(static_cast<SInt64>(mSamplesWritten.load()), 1);
    if (!inCache.AddSampleData(inUID, time, sample.GetSize(), sample.GetData())) {
      QOR_LOG_ERROR(kComponent, "could not add sample to datacache");
      mStoreFailure.store(true);
      if (mQueue != nullptr) mQueue->DoAbort();
      return kQorError_Failure;
    }
    if (ok) IncrementCount();
    ++mSamplesWritten;
  }
  return kQorError_NoError;
}

QorError Ingest_Executor::Execute() {
  QOR_LOG_INFO(kComponent, "Start with thread");
  // Must live until Execute returns, so that every command called on this thread counts its
  // nesting from the carried depth.
  const CarriedFeatureCallDepth depth(mCallDepth);
  std::shared_ptr<Connector> connector = Connector::Create();
  QORManager::AddConnector(connector, static_cast<UInt32>(GetCurrentThreadID()));
  // Declared before the cache, so the cache is destroyed first and the connection is released
  // after it, on the early returns as well.
  ConnectorRelease release(connector);

  // The worker's commands report their progress here, not to the host.
  IProgressStatusSuite* suite = mProgress.GetSuite();
  PropertyList options;
  // As with the image address, the option holds the pointer's bytes; mProgress is a member and so
  // outlives this connection's use in Execute.
  options.AddBinary(Connector::kProgressOption, &suite, sizeof(suite));
  const QorError set = connector->SetHostCallbacks(nullptr, &options);
  if (set != kQorError_NoError) {
    QOR_LOG_INFO(kComponent, "Done with thread. mSamplesWritten=%d", mSamplesWritten.load());
    return set;
  }

  DataCacheEx cache;
  SInt32 openError = 0;
  if (!cache.Open(mTempPath, true, &openError)) {
    QOR_LOG_ERROR(kComponent, "Failed to open datacache in %s", mTempPath.c_str());
    return kQorError_NoError;
  }
  QorError answer = kQorError_NoError;
  const PropertyPointer uidValue = mParameters["UID"];
  const PropertyPointer chainValue = mParameters["CommandChain"];
  const SInt32 preferredWidth = PreferredSizeOf(mParameters, "PreferredWidth");
  const SInt32 preferredHeight = PreferredSizeOf(mParameters, "PreferredHeight");
  const char* uidText = nullptr;
  if (!uidValue.IsMissing() && uidValue.IsString() && uidValue.GetStringOut(&uidText) &&
      uidText != nullptr && !chainValue.IsMissing() && chainValue.IsNode()) {
    const UTF8String uid(uidText);
    const PropertyList chain = chainValue.GetNode();
    const StillImageCommands initialize = BuildCommandGroup(chain, "Initialize");
    const StillImageCommands ingest = BuildCommandGroup(chain, "Ingest");
    const StillImageCommands finalize = BuildCommandGroup(chain, "Finalize");
    // Checked before "Initialize" runs, so a chain with nothing to ingest has no side effects from
    // its commands.
    if (ingest.empty()) {
      answer = kQorError_InvalidParameter;
    } else {
      answer = RunGroup(connector, uid, initialize, true, nullptr);
      if (answer == kQorError_NoError) {
        mReachedLoop.store(true);
        answer = RunLoop(connector, uid, ingest, cache, preferredWidth, preferredHeight);
        // "Finalize" also runs after a sample could not be stored, and its result then replaces
        // the loop's; mStoreFailure keeps the record of that failure. Only an abort seen by the
        // loop skips it.
        if (answer != kQorError_Aborted) {
          bool called = false;
          const QorError last = RunGroup(connector, uid, finalize, false, &called);
          answer = called ? last : kQorError_NoError;
        }
      }
    }
  }
  // The samples are committed here; a failed commit counts as a store failure.
  if (!cache.Commit()) {
    QOR_LOG_ERROR(kComponent, "could not commit datacache %s", mTempPath.c_str());
    mStoreFailure.store(true);
    if (mQueue != nullptr) mQueue->DoAbort();
    // An earlier error is kept, as it came first; the commit failure then shows only in
    // mStoreFailure.
    if (answer == kQorError_NoError) answer = kQorError_Failure;
  }
  QOR_LOG_INFO(kComponent, "Done with thread. mSamplesWritten=%d", mSamplesWritten.load());
  return answer;
}

}  // namespace QOR
