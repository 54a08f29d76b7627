// QOR::Ingest_Executor: one worker of the still-image ingest.
//
// Each worker runs on a thread of its own with a connection, a progress status and a temporary
// data cache of its own. It runs the chain's "Initialize" commands once, then takes image paths
// from the shared queue until there are none: each image is decoded, shrunk to the preferred size
// when asked, handed by address to the "Ingest" commands, and one sample (the commands' responses,
// or "ImageError" for an image that failed to decode) is written per file at 0, 1, 2, ... seconds.
// The "Finalize" commands run at the end. Workers share only the queue, the manager and the
// logger; the work function takes no lock of its own.
//
// A worker is made by the feature call that starts it, on that call's thread, and its commands
// count their nesting from that call's depth: a chain that starts still-image workers again and
// again is refused at the same depth as nesting on one thread, before it starts more threads.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ImageBGRA32.h"
#include "ProgressStatus.h"
#include "PropertyList.h"
#include "QORBasicTypes.h"
#include "RunQueuedExecutor.h"
#include "UTF8String.h"

namespace QOR {

class Connector;
class DataCacheEx;

// Removes the connection from the connection registry, under the API lock; the answer is not
// looked at.
void ReleaseConnector(const std::shared_ptr<Connector>& inConnector);

// The CRC-32 (ISO-HDLC, as zlib computes it) of the text's UTF-8 bytes.
UInt32 ComputeMediaID(const UTF8String& inNormalizedPath);

// One command of a group: its name and its parameters (empty for an entry that is not a node).
using StillImageCommand = std::pair<std::string, PropertyList>;
using StillImageCommands = std::vector<StillImageCommand>;

// The entries of inChain whose names begin with inPrefix (and with no earlier group's prefix), in
// ascending order of their names compared as unsigned bytes; of entries sharing a name only the
// first is used. Groups: "Initialize", then "Ingest", then "Finalize".
StillImageCommands BuildCommandGroup(const PropertyList& inChain, const char* inPrefix);

class Ingest_Executor : public QueuedExecutorBase<UTF8String> {
 public:
  // The progress option's key and the key of the image address in an "Ingest" request.
  static constexpr const char* kImageDataPtrKey = "ImageDataPtr";

  Ingest_Executor(const UTF8String& inTempPath, const PropertyList& inParameters);
  // Deletes the temporary data cache, and its companions, when they still exist.
  ~Ingest_Executor() override;

  QorError Execute() override;
  // Also aborts the worker's progress status, so a command that polls it stops.
  void DoAbort() override;

  const UTF8String& GetTempPath() const { return mTempPath; }
  SInt32 GetSamplesWritten() const { return mSamplesWritten.load(); }
  SInt32 GetErrorCount() const { return mErrorCount.load(); }
  // True when a sample or the final commit could not be stored.
  bool HasStoreFailure() const { return mStoreFailure.load(); }
  // True once the worker passed its set-up and reached its loop.
  bool ReachedLoop() const { return mReachedLoop.load(); }

 private:
  QorError RunGroup(const std::shared_ptr<Connector>& inConnector, const UTF8String& inUID,
                    const StillImageCommands& inGroup, bool inStopAtFailure, bool* outCalled);
  // Takes and ingests paths until the queue has no more: 0; 12 when an abort is seen before a
  // take; 1 when a sample could not be stored (the queue is then aborted).
  QorError RunLoop(const std::shared_ptr<Connector>& inConnector, const UTF8String& inUID,
                   const StillImageCommands& inIngest, DataCacheEx& inCache,
                   SInt32 inPreferredWidth, SInt32 inPreferredHeight);

  UTF8String mTempPath;
  PropertyList mParameters;
  std::atomic<SInt32> mSamplesWritten{0};
  std::atomic<SInt32> mErrorCount{0};
  ProgressStatus mProgress;
  std::atomic<bool> mStoreFailure{false};
  std::atomic<bool> mReachedLoop{false};
  // The feature-call depth of the thread the worker was made on.
  SInt32 mCallDepth;
};

}  // namespace QOR
