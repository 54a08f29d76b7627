/*
 * Turns an asset path into its data cache path, opens that cache, and moves small property lists
 * in and out of it as single samples at time 0. UpdateRawAnalyzerParameters carries the most
 * state: it merges the stored analyzer parameters with the requested ones, commits without the
 * tracks that no longer match, reopens the file and only then adds the merged list.
 * ReadRawAnalyzerParameters looks up one analyzer in that same list and puts the read position
 * back. The cache's read position is shared with whoever else reads the cache, so each seek here
 * either restores it or belongs to the reconciliation. The remaining functions test plug-in
 * information bytes and convert media information and rationals to and from lists.
 */
#include "TaskUtilities.h"

#include <set>
#include <string>

#include "DataCacheEx.h"
#include "DataCacheSample.h"
#include "LogMessage.h"
#include "PluginFactory.h"
#include "PluginManager.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";
constexpr const char* kCacheExtension = ".bmf";

// The denominator is given explicitly because DataCache refuses a sample whose time has a
// denominator not above 0.
AvTime TimeZero() { return AvTime(0, SFrac64::kSecondsDenominator); }

// Puts the main cache's read position back where it was when the object was made.
class ReadPositionKeeper {
 public:
  // Holds a reference, so the cache must outlive the keeper. Make it before the first seek, since
  // it records whatever position is current at that moment.
  explicit ReadPositionKeeper(DataCacheEx& inCache)
      : mCache(inCache), mPosition(inCache.GetMainCache().GetPosition()) {}
  // Runs on every way out of the scope, error returns included; a failed seek back is not
  // reported.
  ~ReadPositionKeeper() { mCache.Seek(mPosition); }
  ReadPositionKeeper(const ReadPositionKeeper&) = delete;
  ReadPositionKeeper& operator=(const ReadPositionKeeper&) = delete;

 private:
  DataCacheEx& mCache;
  SInt64 mPosition;
};

// Seeks to the first sample of the parameters track and reads it: false after logging when the
// track's start cannot be reached, false (silently) when the sample cannot be read.
bool SeekParametersTrack(DataCacheEx& inCache) {
  const SInt32 key = inCache.GetKeyFromUid(kRawAnalyzerParametersTrack);
  // A negative key is turned into position -1, so the single test below covers both an unknown
  // track and one without a first sample.
  const SInt64 position = key >= 0 ? inCache.GetFirstSamplePosition(key) : -1;
  if (position < 0 || !inCache.Seek(position)) {
    QOR_LOG_ERROR(kComponent, "could not seek to RawAnalyzerParametersTrack start position");
    return false;
  }
  return true;
}

// Called on raw sample bytes before a PropertyList is built over them or filled from them.
bool IsValidList(const DataCacheSample& inSample) {
  return PropertyList::IsValidPropertyListData(inSample.GetData(), inSample.GetSize(), nullptr,
                                               nullptr);
}

// The named nodes at the top level of a list, in order: (name, content).
template <typename VisitorT>
void ForEachNamedNode(const PropertyList& inList, VisitorT&& inVisit) {
  // The count is taken once, so the visitor must not change the list being walked; the
  // reconciliation appends to toStore while it walks stored.
  const SInt32 count = inList.Count();
  for (SInt32 i = 0; i < count; ++i) {
    const PropertyPointer property = inList[i];
    const char* name = property.GetName();
    if (name == nullptr || !property.IsNode()) continue;
    inVisit(UTF8String(name), property.GetNode());
  }
}

bool HasNamedNode(const PropertyList& inList, const UTF8String& inName) {
  return inList[inName.c_str()].IsNode();
}

// inByte must lie inside PluginInfo; the callers pass 0 to 2. The record starts zeroed and
// GetInfo's outcome is not looked at, so a factory that fills in nothing reads as false. Any
// nonzero byte counts as true.
bool GetInfoByte(const UTF8String& inUID, PluginManager& inManager, size_t inByte) {
  if (!inManager.HasModule(inUID)) return false;
  std::shared_ptr<PluginFactory> factory;
  if (inManager.GetFactory(inUID, factory, true) != kQorError_NoError || !factory) return false;
  PluginInfo info = {0, 0, 0, 0};
  factory->GetInfo(inUID, &info);
  const UInt8* bytes = reinterpret_cast<const UInt8*>(&info);
  return bytes[inByte] != 0;
}

}  // namespace

UTF8String MakeDataCachePathFromAsset(const UTF8String& inAssetReference) {
  if (inAssetReference.empty()) {
    QOR_ASSERT_FAILED(kComponent, "!inAssetReference.empty()");
    return UTF8String();
  }
  // Byte positions: neither "." nor "/" occurs inside a multi-byte UTF-8 sequence.
  const std::string path(inAssetReference.c_str());
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // The dot counts only behind the last slash. "/a.b/clip.mov" has its dot at 9 and slash at 4 and
  // gives "/a.b/clip.bmf"; "/a.b/clip" has its dot at 2, before the slash, and also gives
  // "/a.b/clip.bmf".
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return UTF8String((hasExtension ? path.substr(0, dot) : path) + kCacheExtension);
}

QorError OpenDataCacheFile(DataCacheEx& inOutCache, const UTF8String& inPath) {
  SInt32 error = kQorError_NoError;
  if (!inOutCache.OpenForJob(inPath, &error)) {
    QOR_LOG_ERROR(kComponent, "could not open datacache file");
    // Whatever code OpenForJob put in error, the caller gets this one.
    return kQorError_FileNotFound;
  }
  return kQorError_NoError;
}

QorError ReadRawAnalyzerParameters(DataCacheEx& inCache, const UTF8String& inUID,
                                   PropertyList& outParameters) {
  if (!inCache.HasUid(kRawAnalyzerParametersTrack)) return kQorError_NotFound;
  // Must stand before the seek: from here every return restores the caller's position.
  ReadPositionKeeper keeper(inCache);
  if (!SeekParametersTrack(inCache)) return kQorError_Failure;
  DataCacheSample sample;
  if (!inCache.ReadNextSample(sample)) {
    QOR_LOG_ERROR(kComponent, "could not read the RawAnalyzerParametersTrack sample");
    return kQorError_Failure;
  }
  if (!IsValidList(sample)) {
    QOR_LOG_ERROR(kComponent,
                  "ReadRawAnalyzerParameters() - datacache contains invalid data in "
                  "'RawAnalyzerParametersTrack' in file %s",
                  inCache.GetFilename().c_str());
    return kQorError_InvalidData;
  }
  const PropertyList stored(static_cast<const void*>(sample.GetData()), sample.GetSize());
  const PropertyPointer entry = stored[inUID.c_str()];
  if (entry.IsMissing()) return kQorError_InvalidParameter;
  outParameters = entry.GetNode();  // empty when the entry is not a node
  return kQorError_NoError;
}

// Example: A and B run, stored is {A: x=1, C: y=2}, the request is {A: x=5, B: z=1}. The first
// pass excludes B, which had no parameters; the second excludes A, whose parameters differ, and
// copies C into toStore. The commit drops A, B and the parameters track, and {A: x=5, B: z=1, C:
// y=2} is then added as the new sample.
QorError UpdateRawAnalyzerParameters(const UTF8String& inDataCachePath,
                                     const std::vector<UTF8String>& inAnalyzerUIDs,
                                     const PropertyList& inRequest, DataCacheEx& inOutCache,
                                     RawAnalyzerParameterMap& outParameters, bool inDropAll) {
  DataCacheEx::ExcludedUids excluded;
  if (inDropAll) excluded.insert(inAnalyzerUIDs.begin(), inAnalyzerUIDs.end());
  // Cleared before any return, so entries from an earlier call never survive, even on failure.
  outParameters.clear();
  const std::set<UTF8String> analyzers(inAnalyzerUIDs.begin(), inAnalyzerUIDs.end());
  PropertyList stored;
  PropertyList incoming;

  // Remembered now because the commit below may remove the track, and the final add depends on
  // whether it was there at the start.
  const bool hadTrack = inOutCache.HasUid(kRawAnalyzerParametersTrack);
  bool storedDamaged = false;
  if (hadTrack) {
    if (!SeekParametersTrack(inOutCache)) return kQorError_Failure;
    DataCacheSample sample;
    if (inOutCache.ReadNextSample(sample) && IsValidList(sample)) {
      if (sample.GetSize() > 0) stored.SetData(sample.GetData(), sample.GetSize(), true);
    } else {
      QOR_LOG_ERROR(kComponent,
                    "Task::UpdateRawAnalyzerParameters() - datacache contains invalid data in "
                    "'RawAnalyzerParametersTrack' in file %s",
                    inOutCache.GetFilename().c_str());
      storedDamaged = true;
    }
  }

  if (inRequest.HasProperty(kRawAnalyzerParametersKey)) {
    const PropertyPointer parameters = inRequest[kRawAnalyzerParametersKey];
    if (parameters.IsNode()) {
      incoming = parameters.GetNode();
    } else {
      // Only logged: incoming stays empty, so the request counts as one without parameters and
      // running analyzers that had some are excluded.
      QOR_LOG_ERROR(kComponent, "RawAnalyzerParameters is not a node");
    }
  }

  // Nothing stored and nothing new: no commit, also with inDropAll. A damaged stored track is
  // still replaced.
  if (stored.IsEmpty() && incoming.IsEmpty() && !storedDamaged) return kQorError_NoError;

  PropertyList toStore(incoming);
  ForEachNamedNode(incoming, [&](const UTF8String& inUID, const PropertyList& inParameters) {
    outParameters[inUID] = inParameters;
    // Given parameters where it ran without any: changed as well.
    if (analyzers.count(inUID) != 0 && !HasNamedNode(stored, inUID)) excluded.insert(inUID);
  });
  ForEachNamedNode(stored, [&](const UTF8String& inUID, const PropertyList& inParameters) {
    if (HasNamedNode(incoming, inUID)) {
      // This comparison does not ask whether the analyzer runs now: changed parameters drop its
      // track even when it is not in inAnalyzerUIDs.
      if (incoming[inUID.c_str()].GetNode() != inParameters) excluded.insert(inUID);
    } else if (analyzers.count(inUID) != 0) {
      excluded.insert(inUID);  // run now without the parameters it had
    } else {
      // An analyzer this ingest does not run keeps its parameters.
      if (toStore.HasProperty(inUID.c_str())) {
        QOR_ASSERT_FAILED(kComponent, "!newCacheParameters.HasProperty((const char*)uid.c_str())");
      }
      toStore.AddNodeNamed(inUID.c_str(), inParameters);
    }
  });

  // The track holds one sample and readers take the first, so a new list can replace the old one
  // only if the old track is dropped. If nothing changed, the set stays empty and the commit keeps
  // every track.
  if (!excluded.empty() || storedDamaged || (hadTrack && toStore != stored)) {
    excluded.insert(kRawAnalyzerParametersTrack);
  }
  const bool trackExcluded = excluded.count(kRawAnalyzerParametersTrack) != 0;

  // The commit leaves the data cache closed. One that fails leaves the old tracks in place: the
  // ingest must not go on over samples made with other parameters.
  // The writer lock stays held for the open that follows, so no other writer comes between.
  const bool committed = inOutCache.CommitExcluding(excluded, true);
  // Reopened before the commit's result is examined, so that a failed commit does not by itself
  // leave the caller with a closed cache. The commit's failure takes precedence over the reopen's
  // error.
  const QorError reopened = OpenDataCacheFile(inOutCache, inDataCachePath);
  if (!committed) {
    QOR_LOG_ERROR(kComponent, "could not commit the reconciled analyzer parameters");
    return kQorError_Failure;
  }
  if (reopened != kQorError_NoError) return reopened;
  // Confirms that the old list is really gone; otherwise the add below would put a second sample
  // behind it.
  if (trackExcluded && inOutCache.HasUid(kRawAnalyzerParametersTrack)) {
    QOR_ASSERT_FAILED(kComponent, "result");
    return kQorError_Failure;
  }
  // Skipped when the old track was kept, as it already holds this list, and when nothing is left
  // to store. With stored {A}, A running and an empty request, the track is dropped and not
  // written again.
  if (toStore.Count() > 0 && (trackExcluded || !hadTrack)) {
    const DataCacheSample sample(kRawAnalyzerParametersTrack, TimeZero(), toStore.GetSize(),
                                 toStore.GetData());
    if (!inOutCache.Add(sample)) {
      QOR_ASSERT_FAILED(kComponent, "result");
      return kQorError_Failure;
    }
  }
  return kQorError_NoError;
}

// The three flag functions differ only in the byte index, so PluginInfo must keep these flags as
// its first three bytes, in this order.
bool GetPluginInfoFlag0(const UTF8String& inUID, PluginManager& inManager) {
  return GetInfoByte(inUID, inManager, 0);
}
bool GetPluginInfoFlag1(const UTF8String& inUID, PluginManager& inManager) {
  return GetInfoByte(inUID, inManager, 1);
}
bool GetPluginInfoFlag2(const UTF8String& inUID, PluginManager& inManager) {
  return GetInfoByte(inUID, inManager, 2);
}

namespace {

// A duration or rate as the record's Float64. A value that is none (the invalid -1/-1 of media
// without audio, or any other denominator not above 0) is 0.0, not the quotient: -1/-1 would read
// as one second of audio that the media does not have, 0/0 as NaN.
Float64 RecordSeconds(const SFrac64& inValue) {
  return inValue.GetDenom() > 0 ? AvTime(inValue).GetFloat64() : 0.0;
}

}  // namespace

PropertyList MakeBasicMediaInfoList(const BasicMediaInfo& inInfo) {
  PropertyList list;
  list.AddInt32Named("DataCacheFileVersion", kDataCacheFileVersion);
  list.AddDoubleNamed("AssetEndTime", RecordSeconds(inInfo.mAssetEndTime));
  list.AddInt32Named("VideoWidth", inInfo.mVideoWidth);
  list.AddInt32Named("VideoHeight", inInfo.mVideoHeight);
  list.AddDoubleNamed("FrameRate", RecordSeconds(inInfo.mFrameRate));
  list.AddDoubleNamed("FrameDuration", RecordSeconds(inInfo.mFrameDuration));
  list.AddInt32Named("MaxVideoBufferSize", inInfo.mMaxVideoBytes);
  list.AddInt32Named("MaxAudioBufferSize", inInfo.mMaxAudioBytes);
  list.AddStringNamed("AssetReference", inInfo.mAssetPath.c_str());
  list.AddStringNamed("DataCacheFilepath", inInfo.mDataCachePath.c_str());
  list.AddInt32Named("AudioChannels", inInfo.mAudioChannels);
  list.AddInt32Named("AudioSampleRate", inInfo.mAudioSampleRate);
  list.AddInt32Named("AudioSampleSize", inInfo.mAudioSampleSize);
  // The key texts are the stored form and do not always match the field names, as here; renaming a
  // field must not change its key.
  list.AddDoubleNamed("AudioEndTime", RecordSeconds(inInfo.mAudioDuration));
  return list;
}

QorError WriteBasicMediaInfo(DataCacheEx& inOutCache, const BasicMediaInfo& inInfo) {
  // The sample is built from this list's own bytes, so the list stays alive until Add has
  // returned.
  const PropertyList list = MakeBasicMediaInfoList(inInfo);
  const DataCacheSample sample(kBasicMediaInfoTrack, TimeZero(), list.GetSize(), list.GetData());
  return inOutCache.Add(sample) ? kQorError_NoError : kQorError_Failure;
}

QorError ReadRational(const PropertyList& inList, const char* inKey, SFrac64& outFraction,
                      UTF8String& outErrorText) {
  SInt64 numerator = 0;
  SInt64 denominator = 0;
  if (inKey != nullptr && inList.HasProperty(inKey)) {
    const PropertyPointer node = inList[inKey];
    // The first entry is taken only from a node that has one; anything else becomes an empty
    // pointer that fails the node test below.
    const PropertyPointer first = node.IsNode() && node.Count() > 0 ? node[0] : PropertyPointer();
    // Both values go into locals first, so a missing "Denom" or a value of 0 or less leaves
    // outFraction untouched.
    if (first.IsNode() && first["Nom"].GetSInt64Out(&numerator) &&
        first["Denom"].GetSInt64Out(&denominator) && numerator > 0 && denominator > 0) {
      outFraction = SFrac64(numerator, denominator);
      return kQorError_NoError;
    }
  }
  outErrorText = UTF8String(std::string("Cannot read: \"") + (inKey != nullptr ? inKey : "") +
                            "\" from property list");
  return kQorError_InvalidParameter;
}

// The two nested nodes are what ReadRational expects: it takes entry 0 of the named node and looks
// up both names there. Values are written unchecked, while the reader accepts only numbers above
// 0, so 0/25 can be written but is refused when read.
void WriteRational(PropertyList& inOutList, const char* inKey, const SFrac64& inFraction) {
  inOutList.BeginNodeNamed(inKey);
  inOutList.BeginNode();
  inOutList.AddInt64Named("Nom", inFraction.GetNum());
  inOutList.AddInt64Named("Denom", inFraction.GetDenom());
  inOutList.EndNode();
  inOutList.EndNode();
}

}  // namespace QOR
