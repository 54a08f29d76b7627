// "QORInternal.FetchFromDatacache": reads the records a still-image ingest stored for one
// analyzer back out of a data cache, through the connection's read-only views, and hands them to
// the host as one "FileMap", running the analyzer's commands on them on request.
#include <cstring>
#include <memory>

#include "BuiltInFeatures.h"
#include "Connector.h"
#include "DataCache.h"
#include "DataCacheSample.h"
#include "LogMessage.h"
#include "ProgressLoop.h"
#include "PropertyList.h"
#include "PropertyPointer.h"
#include "UTF8String.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";
// Per-record problems beyond this many are counted but no longer logged.
constexpr SInt32 kLoggedErrorLimit = 10;
// The FileMap never reserves more than this up front; it grows as usual past it.
constexpr SInt64 kFileMapReserveCap = 64LL * 1024 * 1024;
// The bytes a record's command output reserves.
constexpr SInt32 kCommandOutputReserve = 65536;
// What a node record around an entry adds to its content's size, at most.
constexpr SInt64 kNodeOverhead = 64;

// The parameter keys that never name a record's command.
bool IsParameterKey(const char* inName) {
  // These keys steer the fetch itself. Without the exclusion, an analyzer output holding a
  // property named like the prepare key would run that command again for its record.
  static const char* const kKeys[] = {
      QOR_FETCH_KEY_DATA_CACHE_PATH, QOR_FETCH_KEY_UID,          QOR_FETCH_KEY_FETCH_START,
      QOR_FETCH_KEY_FETCH_END,       QOR_FETCH_KEY_ASSET_MEDIA_ID, QOR_FETCH_KEY_PREPARE,
      QOR_FETCH_KEY_FINALIZE};
  for (const char* key : kKeys) {
    if (std::strcmp(key, inName) == 0) return true;
  }
  return false;
}

// The first top-level property name of the analyzer output that names a command: a key of the
// parameters outside their own table whose value is a non-empty node. Null when there is none.
const char* FindRecordCommand(const PropertyList& inOutput, const PropertyList& inParameters) {
  const SInt32 count = inOutput.Count();
  // The output is walked in its stored order, so when two of its names match commands the earlier
  // one wins and the other is not run.
  for (SInt32 i = 0; i < count; ++i) {
    const char* name = inOutput[i].GetName();
    if (name == nullptr || name[0] == '\0' || IsParameterKey(name)) continue;
    const PropertyPointer command = inParameters[name];
    if (command.IsMissing() || !command.IsNode()) continue;
    // An empty node would make RunCommandsFromParameters do nothing, so it does not count as a
    // match and a later name still gets its chance.
    if (command.GetNode().IsEmpty()) continue;
    return name;
  }
  return nullptr;
}

// The answer is never null, so callers can hand it straight to a "%s" of the log.
const char* ErrorMessageOf(const PropertyList& inList) {
  const PropertyPointer message = inList[QOR_RECORD_KEY_ERROR_MESSAGE];
  const char* text = nullptr;
  if (!message.IsMissing() && message.GetStringOut(&text) && text != nullptr) return text;
  return "(no error message)";
}

// An optional SInt32 parameter: true with its value (inFallback when absent), false when present
// with another type.
bool ReadInt32Parameter(const PropertyList& inParameters, const char* inKey, SInt32 inFallback,
                        SInt32* outValue) {
  *outValue = inFallback;
  const PropertyPointer value = inParameters[inKey];
  // The fallback is already stored at this point, so an absent key is a success and the caller
  // needs no second test.
  if (value.IsMissing()) return true;
  return value.IsInt32() && value.GetSInt32Out(outValue);
}

// Used for a missing track and for a full run alike, so the host finds the same keys in the same
// order either way.
void WriteResult(PropertyList& outResult, SInt32 inStart, SInt32 inEnd, SInt32 inCount,
                 SInt32 inItems, const PropertyList& inFileMap) {
  outResult.AddInt32Named(QOR_FETCH_KEY_FETCH_START, inStart);
  outResult.AddInt32Named(QOR_FETCH_KEY_FETCH_END, inEnd);
  outResult.AddInt32Named(QOR_FETCH_KEY_DATACACHE_SAMPLES, inCount);
  outResult.AddInt32Named(QOR_FETCH_KEY_FILE_MAP_ITEMS, inItems);
  outResult.AddNodeNamed(QOR_FETCH_KEY_FILE_MAP, inFileMap);
}

}  // namespace

// A returned error leaves outResult untouched, because it is filled only by WriteResult just
// before a success. Problems of single records do not fail the call: the record is left out and
// the loop goes on.
QorError FetchFromDatacache(const std::shared_ptr<Connector>& inConnector,
                            IProgressStatusSuite* inProgress, const PropertyList& inParameters,
                            PropertyList& outResult) {
  // 1. The parameters.
  const PropertyPointer pathValue = inParameters[QOR_FETCH_KEY_DATA_CACHE_PATH];
  const PropertyPointer uidValue = inParameters[QOR_FETCH_KEY_UID];
  const char* pathText = nullptr;
  const char* uidText = nullptr;
  if (pathValue.IsMissing() || !pathValue.IsString() || !pathValue.GetStringOut(&pathText) ||
      pathText == nullptr || uidValue.IsMissing() || !uidValue.IsString() ||
      !uidValue.GetStringOut(&uidText) || uidText == nullptr) {
    QOR_LOG_ERROR(kComponent, "FetchFromDatacache: \"%s\" and \"%s\" must be strings",
                  QOR_FETCH_KEY_DATA_CACHE_PATH, QOR_FETCH_KEY_UID);
    return kQorError_InvalidParameter;
  }
  // The defaults select the whole track. Any negative end, not just -1, means "up to the last
  // sample", while a negative start is refused.
  SInt32 fetchStart = 0;
  SInt32 fetchEnd = -1;
  if (!ReadInt32Parameter(inParameters, QOR_FETCH_KEY_FETCH_START, 0, &fetchStart) ||
      !ReadInt32Parameter(inParameters, QOR_FETCH_KEY_FETCH_END, -1, &fetchEnd) ||
      fetchStart < 0) {
    QOR_LOG_ERROR(kComponent,
                  "FetchFromDatacache: \"%s\" must be a non-negative and \"%s\" an SInt32",
                  QOR_FETCH_KEY_FETCH_START, QOR_FETCH_KEY_FETCH_END);
    return kQorError_InvalidParameter;
  }
  // A flag of its own, since 0 is an ID a caller may ask for and so cannot stand for "no filter".
  bool wantsMediaID = false;
  UInt32 wantedMediaID = 0;
  const PropertyPointer mediaIDValue = inParameters[QOR_FETCH_KEY_ASSET_MEDIA_ID];
  if (!mediaIDValue.IsMissing()) {
    if (!mediaIDValue.IsUInt32() || !mediaIDValue.GetUInt32(&wantedMediaID)) {
      QOR_LOG_ERROR(kComponent, "FetchFromDatacache: \"%s\" must be a UInt32",
                    QOR_FETCH_KEY_ASSET_MEDIA_ID);
      return kQorError_InvalidParameter;
    }
    wantsMediaID = true;
  }
  const UTF8String path(pathText);
  const UTF8String trackUid(uidText);

  // 2. The connection's read-only view of the file.
  std::shared_ptr<DataCache> cache;
  // Whatever code the connection answers, the caller gets kQorError_FileNotFound; a success that
  // leaves the pointer null is treated the same way.
  if (!inConnector || inConnector->GetDataCache(path, cache) != kQorError_NoError || !cache) {
    QOR_LOG_ERROR(kComponent, "FetchFromDatacache: could not open the data cache %s", pathText);
    return kQorError_FileNotFound;
  }

  // 3. No track: nothing to fetch.
  PropertyList fileMap;
  // An analyzer without a track is a success with an empty map. This way out comes before the
  // progress step opens and before the prepare command, so neither happens.
  if (!cache->HasUid(trackUid)) {
    QOR_LOG_INFO_PLAIN(kComponent, "Datacache is missing expected track: %s", uidText);
    WriteResult(outResult, 0, 0, 0, 0, fileMap);
    return kQorError_NoError;
  }

  // 4. The range.
  const SInt32 key = cache->GetKeyFromUid(trackUid);
  const SInt32 count = cache->GetSampleCount(key);
  // With 100 samples, an end of -1 or 250 becomes 100 and an end of 40 stays 40.
  const SInt32 end = fetchEnd < 0 ? count : (fetchEnd < count ? fetchEnd : count);
  // A start past the requested end is pulled back to it: 50 to 40 becomes 40 to 40, an empty
  // range. A start past the sample count stays as it is: 120 to 250 of 100 samples gives 120 to
  // 100, and the loop does not run.
  const SInt32 start = (fetchEnd >= 0 && fetchStart > fetchEnd) ? fetchEnd : fetchStart;
  QOR_LOG_INFO_PLAIN(kComponent, "FetchFromDatacache: Fetching %d to %d out of %d", start, end,
                     count);

  // 5. and 6. The step is closed on every way out, an exception of the host's table included.
  ProgressStepScope step(inProgress, static_cast<SInt64>(end) + 2);
  // What the prepare command answers becomes the first content of the file map. Its error code is
  // not looked at: the failure's properties land in the map and the records are still read.
  RunCommandsFromParameters(trackUid, inConnector, QOR_FETCH_KEY_PREPARE, inParameters, nullptr,
                            fileMap);

  // 7. The records.
  SInt32 items = 0;
  // Serves only to limit the logging; the count is not part of the result.
  SInt32 errors = 0;
  bool reserved = false;
  bool foundWanted = false;
  // Declared outside the loop so that one reserved block serves the command output of every
  // record.
  PropertyList commandOutput;
  commandOutput.Reserve(kCommandOutputReserve);
  for (SInt32 i = start; i < end; ++i) {
    // Tested at the top of the next round, so the wanted record is still completed first. The
    // search also ends when that record's command failed; a second record with the same ID is not
    // tried.
    if (foundWanted) break;
    DataCacheSample sample;
    // A failed read ends the loop instead of skipping one sample; the records gathered so far are
    // still finalized and returned as a success.
    if (!cache->ReadSampleByIndex(key, i, sample)) break;
    if (sample.GetUid() != trackUid) {
      QOR_ASSERT_FAILED(kComponent, "sample.GetUid() == trackUid");
      ++errors;
      continue;
    }
    SInt32 okBytes = 0;
    // The stored bytes are checked before a list is built on them. The analyzer's own list, nested
    // inside as binary data, gets the same check further down.
    if (!PropertyList::IsValidPropertyListData(sample.GetData(), sample.GetSize(), &okBytes,
                                               nullptr)) {
      QOR_ASSERT_FAILED(kComponent,
                        "PropertyList::IsValidPropertyListData((UInt8*)sample.GetData(), "
                        "sample.GetSize(), &ok_bytes)");
      ++errors;
      continue;
    }
    const PropertyList payload(sample.GetData(), sample.GetSize());
    const PropertyPointer rawData = payload[QOR_RECORD_KEY_RAW_DATA];
    // A record without raw data is logged with the error message it carries. It is not counted in
    // errors, so the logging limit does not apply to it.
    if (rawData.IsMissing()) {
      QOR_LOG_INFO(kComponent,
                   "FetchFromDatacache: Couldn't retrieve item from data cache sample (index "
                   "%d): %s",
                   i, ErrorMessageOf(payload));
      continue;
    }
    const void* bytes = nullptr;
    SInt32 size = 0;
    // Raw data that is not a node gives an empty pointer and so leaves by the same path as a node
    // without the bytes.
    const PropertyPointer daBytes = rawData.IsNode() ? rawData[QOR_RECORD_KEY_DA_BYTES]
                                                     : PropertyPointer();
    if (daBytes.IsMissing() || !daBytes.GetBinary(&bytes, &size)) {
      // The mismatches counted by the two assertions above use up the same logging allowance.
      if (++errors < kLoggedErrorLimit) {
        QOR_LOG_ERROR(kComponent, "Couldn't retrieve raw data from data cache sample (index %d)",
                      i);
      }
      continue;
    }
    if (size <= 0) {
      if (++errors < kLoggedErrorLimit) QOR_LOG_INFO(kComponent, "Sample %d contains no data", i);
      continue;
    }
    if (!PropertyList::IsValidPropertyListData(bytes, size, &okBytes, nullptr)) {
      if (++errors < kLoggedErrorLimit) {
        QOR_LOG_ERROR(kComponent, "Raw data is not a valid property list (index %d)", i);
      }
      continue;
    }
    const PropertyList output(bytes, size);

    UInt32 mediaID = 0;
    const PropertyPointer mediaIDProperty = payload[QOR_RECORD_KEY_ASSET_MEDIA_ID];
    // A missing ID does not drop the record: it goes on with ID 0, and a caller asking for ID 0
    // would match it.
    if (mediaIDProperty.IsMissing() || !mediaIDProperty.GetUInt32(&mediaID)) {
      QOR_LOG_ERROR(kComponent, "Missing property 'AssetMediaID' in sample");
      mediaID = 0;
    }
    if (wantsMediaID) {
      // Skipped before any command is looked up, so a search for one image does not run the
      // commands of the others.
      if (mediaID != wantedMediaID) continue;
      QOR_LOG_INFO_PLAIN(kComponent, "Found asset with ID %u", mediaID);
      foundWanted = true;
    }
    const char* fileName = "";
    const PropertyPointer fileNameProperty = payload[QOR_RECORD_KEY_ASSET_FILE_NAME];
    // A failed read may leave the pointer null, so it is set back to an empty string; the record
    // is kept under that empty name.
    if (fileNameProperty.IsMissing() || !fileNameProperty.GetStringOut(&fileName) ||
        fileName == nullptr) {
      QOR_ASSERT_FAILED(kComponent, "container.HasProperty(\"AssetFileName\")");
      fileName = "";
    }

    PropertyList entry;
    entry.AddUInt32Named(QOR_FILE_MAP_KEY_MEDIA_ID, mediaID);
    entry.AddStringNamed(QOR_FILE_MAP_KEY_FILE_NAME, fileName);
    bool good = true;

    // Emptied before the command lookup, not inside it: a record without a command would otherwise
    // get the previous record's output appended to its entry.
    commandOutput.ClearKeepingBlock();
    const char* commandKey = FindRecordCommand(output, inParameters);
    if (commandKey != nullptr) {
      // The ID and the file name are added to a copy, because the output itself goes into the
      // entry unchanged and the entry already has both.
      PropertyList extra = output;
      extra.AddUInt32Named(QOR_RECORD_KEY_ASSET_MEDIA_ID, mediaID);
      extra.AddStringNamed(QOR_RECORD_KEY_ASSET_FILE_NAME, fileName);
      const QorError answer = RunCommandsFromParameters(trackUid, inConnector, commandKey,
                                                        inParameters, &extra, commandOutput);
      // A cancel leaves at once, without the finalize command and without a result; the step is
      // closed by its scope. Other command errors cost only this record.
      if (answer == kQorError_Aborted) return kQorError_Aborted;
      if (answer != kQorError_NoError) {
        good = false;
        if (++errors < kLoggedErrorLimit) {
          QOR_LOG_INFO(kComponent,
                       "FetchFromDatacache: Error return for executing command on sample (index "
                       "%d): %s",
                       i, ErrorMessageOf(commandOutput));
        }
      }
    }
    if (!good) continue;
    entry.Append(output);
    if (!commandOutput.IsEmpty()) entry.Append(commandOutput);

    // Done once, at the first good entry, because its size is the estimate for the rest. The loop
    // runs only while start is below end, so the number of entries is at least 1.
    if (!reserved) {
      // Room for as many entries of this size as the range can give, within a cap.
      const SInt64 entries = wantsMediaID ? 1 : static_cast<SInt64>(end) - start;
      // A 936-byte entry in a range of 1000 gives (936 + 64) * 1000 = 1,000,000 bytes. A range of
      // 100,000 would give 100,000,000 and is cut to 67,108,864, which also keeps the value within
      // the SInt32 that Reserve takes.
      SInt64 room = (static_cast<SInt64>(entry.GetSize()) + kNodeOverhead) * entries;
      if (room > kFileMapReserveCap) room = kFileMapReserveCap;
      if (fileMap.Reserve(static_cast<SInt32>(room)) != kQorError_NoError) {
        QOR_LOG_ERROR(kComponent, "FetchFromDatacache: could not reserve %lld bytes",
                      static_cast<long long>(room));
        return kQorError_OutOfMemory;
      }
      reserved = true;
    }
    fileMap.AddNode(entry);
    ++items;
  }

  // 8. to 10.
  RunCommandsFromParameters(trackUid, inConnector, QOR_FETCH_KEY_FINALIZE, inParameters, nullptr,
                            fileMap);
  // Closed by hand, so that an exception of the host's EndStep reaches the caller here; the
  // destructor would drop it.
  step.Close();
  // The range written is the adjusted one, not the one asked for. The item count covers records
  // only, so the map can hold more than that when the prepare or finalize command added something.
  WriteResult(outResult, start, end, count, items, fileMap);
  QOR_LOG_INFO_PLAIN(kComponent, "FetchFromDatacache: Fetched %d to %d out of %d", start, end,
                     count);
  return kQorError_NoError;
}

}  // namespace QOR
