// Free functions shared by the tasks, the push-model ingest and the .mav reader: the default data
// cache path of an asset, opening a task's data cache with the system's recovery rules, the
// analyzers' parameters kept in the data cache, the basic media information record, the analyzer
// flags of a plug-in's information record, and the property-list form of a rational number.
//
// The parameters track holds, as its one sample at time 0, a list with one named node per
// analyzer UID whose content is that analyzer's parameter list. At the start of every ingest the
// stored parameters are reconciled with the new ones: an analyzer whose parameters changed loses
// its track and runs again from the beginning.
//
// Errors are logged as errors of the component "QORCore" with the source location; the rational
// reader only hands back its text. One thread per data cache; no lock.
#pragma once

#include <map>
#include <vector>

#include "BasicMediaInfo.h"
#include "PropertyList.h"
#include "QORBasicTypes.h"
#include "SFrac64.h"
#include "UTF8String.h"

namespace QOR {

class DataCacheEx;
class PluginManager;

// The track that keeps every analyzer's parameters.
constexpr const char* kRawAnalyzerParametersTrack = "RawAnalyzerParametersTrack";
// The track of the basic media information record.
constexpr const char* kBasicMediaInfoTrack = "keldo.tarnwick.qor.ral.basic_media_info";
// The request key that carries the new parameters, laid out as the parameters track's list.
constexpr const char* kRawAnalyzerParametersKey = "RawAnalyzerParameters";
// The value of "DataCacheFileVersion" in the basic media information record.
constexpr SInt32 kDataCacheFileVersion = 2;

// Analyzer UID -> its parameter list; an analyzer without an entry has no parameters.
using RawAnalyzerParameterMap = std::map<UTF8String, PropertyList>;

// The asset path up to the "." of its last path component, then ".bmf"; the whole path and ".bmf"
// when the last component has no "." (a dotted folder never lends its dot). An empty asset path
// gives the empty path after the assertion "!inAssetReference.empty()" is logged.
UTF8String MakeDataCachePathFromAsset(const UTF8String& inAssetReference);

// Opens the data cache on inPath as the tasks do (DataCacheEx::OpenForJob): a main file whose
// header still says unfinished once a waiting "_new" companion was completed starts anew, any
// other file is opened as it is, and the open itself recreates a damaged one. A failed open logs
// "could not open datacache file" and answers 3; else 0.
QorError OpenDataCacheFile(DataCacheEx& inOutCache, const UTF8String& inPath);

// The parameters stored for analyzer inUID: 10 without a parameters track, 1 when its sample cannot
// be reached or read, 8 when its bytes are no valid list, 2 when the list has no entry inUID; 0
// with outParameters a copy of the entry's content (empty when the entry is not a node). The data
// cache's read position is the same afterwards, so a plug-in's sequential reads are not moved.
QorError ReadRawAnalyzerParameters(DataCacheEx& inCache, const UTF8String& inUID,
                                   PropertyList& outParameters);

// Reconciles the stored parameters with the request's "RawAnalyzerParameters" at the start of an
// ingest of inAnalyzerUIDs. outParameters receives the new parameters by analyzer. The tracks of
// the analyzers whose parameters changed (or who are run without parameters where they had some,
// or with parameters where they had none; every analyzer with inDropAll) are dropped by a commit
// that excludes them; the parameters track is rewritten whenever the list to store differs from
// the stored one (or the stored one is damaged). The data cache is committed and reopened on
// inDataCachePath; nothing at all is done when neither list holds anything. 0, 1 (also when the
// commit fails), or the reopen's error.
QorError UpdateRawAnalyzerParameters(const UTF8String& inDataCachePath,
                                     const std::vector<UTF8String>& inAnalyzerUIDs,
                                     const PropertyList& inRequest, DataCacheEx& inOutCache,
                                     RawAnalyzerParameterMap& outParameters, bool inDropAll);

// Bytes 0, 1 and 2 of the plug-in's information record for inUID (audio only, video only, still
// images): false when no module declares the UID or its factory cannot be had.
bool GetPluginInfoFlag0(const UTF8String& inUID, PluginManager& inManager);
bool GetPluginInfoFlag1(const UTF8String& inUID, PluginManager& inManager);
bool GetPluginInfoFlag2(const UTF8String& inUID, PluginManager& inManager);

// Adds the basic media information record as the sample at time 0 of its track (to the
// transaction: it becomes visible at the next commit). 0, or 1 when the add fails.
QorError WriteBasicMediaInfo(DataCacheEx& inOutCache, const BasicMediaInfo& inInfo);
// The record's list, as WriteBasicMediaInfo stores it.
PropertyList MakeBasicMediaInfoList(const BasicMediaInfo& inInfo);

// Reads the rational under the top-level key: a node whose first entry holds "Nom" and "Denom",
// both SInt64 above 0. 0 with the fraction set; otherwise 2 with outErrorText set to
// `Cannot read: "<key>" from property list` and the fraction untouched. Logs nothing.
QorError ReadRational(const PropertyList& inList, const char* inKey, SFrac64& outFraction,
                      UTF8String& outErrorText);
// Appends the rational under inKey: a named node holding one unnamed node {"Nom", "Denom"}.
void WriteRational(PropertyList& inOutList, const char* inKey, const SFrac64& inFraction);

}  // namespace QOR
