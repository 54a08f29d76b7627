// QOR::StillImagesTask: the steps of an ingest whose analyzers all work on still images.
//
// The asset is one image file, a folder of images or a text file ("txt" or "TXT") listing image
// paths. The first step reconciles the analyzers' parameters, reads which images each analyzer's
// track already records (samples whose payload list holds "AssetFileName") and lists the images
// still to do; each later step decodes one image, describes it to the plug-in host as a one-frame
// video and runs the analyzers that still lack it. Every sample of an image carries its
// "AssetFileName", "AssetFrameWidth" and "AssetFrameHeight".
//
// The k-th image still to do is stamped max(done count, the latest stored time of the analyzers
// still to run + 1 s, whole seconds) + k seconds, so a new image never lands on a time an
// earlier ingest used in the same track (the merge would drop one of the two).
//
// It lives inside the ingest task and uses the task's objects (none owned); one thread.
#pragma once

#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "BasicMediaInfo.h"
#include "ImageBGRA32.h"
#include "PropertyList.h"
#include "QORBasicTypes.h"
#include "TaskUtilities.h"
#include "UTF8String.h"

namespace QOR {

class DataCacheEx;
class QORPluginHost;

class StillImagesTask {
 public:
  StillImagesTask(const PropertyList& inRequest, DataCacheEx* inDataCache,
                  BasicMediaInfo& inOutMediaInfo, QORPluginHost* inPluginHost,
                  const std::vector<UTF8String>& inAnalyzerUIDs);
  StillImagesTask(const StillImagesTask&) = delete;
  StillImagesTask& operator=(const StillImagesTask&) = delete;

  // One step: the preparation first, then one image per call. The new progress; the status is 0
  // or the failure's code (8 for an image that cannot be decoded, passed over), and a failing
  // step answers -1.0.
  Float64 DoTask(Float64 inProgress, SInt32* outStatus);

  // ---- State, for the task and for tests ----
  bool HasInitializedHost() const { return mHostInitialized; }
  SInt32 GetDoneCount() const { return mDoneCount; }
  size_t GetToDoCount() const { return mToDo.size(); }

 private:
  Float64 DoTaskInternal_Ingest(SInt32* outStatus);
  Float64 ProcessNextImage(SInt32* outStatus);
  // The listed images by path text, each with its place among the done sets.
  using ImageIndex = std::unordered_map<std::string_view, size_t>;
  using ToDoMap = std::map<UTF8String, std::set<UTF8String>>;

  // Reads every stored sample: each track's latest time, and into outDone (by the index of
  // inImages) the tracks that record each listed image.
  void ScanDataCache(const ImageIndex& inImages, std::vector<std::set<UTF8String>>& outDone);
  std::vector<UTF8String> ListImages() const;

  const PropertyList& mRequest;
  DataCacheEx* mDataCache;
  BasicMediaInfo& mMediaInfo;
  QORPluginHost* mPluginHost;
  std::vector<UTF8String> mAnalyzerUIDs;
  ToDoMap mToDo;
  // The entries of mToDo in its order: the image of each step without walking the map.
  std::vector<ToDoMap::const_iterator> mToDoOrder;
  bool mPrepared = false;
  SInt32 mProcessed = 0;
  SInt32 mDoneCount = 0;
  RawAnalyzerParameterMap mParameters;
  // The latest stored time (seconds) per track, and the first time of this ingest's images.
  std::map<UTF8String, Float64> mLatestTimes;
  SInt64 mTimeBase = 0;
  bool mHostInitialized = false;
  // The decoded image, kept from one image to the next so that images of one size reuse its memory.
  ImageBGRA32 mImage;
};

}  // namespace QOR
