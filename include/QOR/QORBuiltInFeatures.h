/* QORBuiltInFeatures.h: the feature algorithms that QOR answers itself.
 *
 * A host calls them like any plug-in feature (WConnector_CallFeatureAlgorithmSync_1) with one of
 * the UIDs below; they are reached only through top-level calls: a schema request for one of them
 * answers 14 (no plug-in provides it) and a nested call from a plug-in answers 1. UIDs compare in
 * full and case-sensitively.
 *
 * "QORInternal.Version" answers 0 with exactly two properties, in this order: the string
 * "FullVersionNumber" and the signed 32-bit integer "Changelist"; it reads no parameters.
 */
#ifndef QOR_QORBUILTINFEATURES_H
#define QOR_QORBUILTINFEATURES_H

/* Every built-in UID begins with this text; plug-in hosts never report such a UID as missing. */
#define QOR_BUILT_IN_FEATURE_PREFIX "QORInternal."

#define QOR_FEATURE_STILL_IMAGE_INGEST "QORInternal.StillImageIngest"
#define QOR_FEATURE_FETCH_FROM_DATACACHE "QORInternal.FetchFromDatacache"
#define QOR_FEATURE_VERSION "QORInternal.Version"

/* The result of "QORInternal.Version". */
#define QOR_VERSION_KEY_FULL_VERSION_NUMBER "FullVersionNumber"
#define QOR_VERSION_KEY_CHANGELIST "Changelist"
#define QOR_VERSION_FULL_VERSION_NUMBER "2.2.6"
#define QOR_VERSION_CHANGELIST 155804

/* "QORInternal.FetchFromDatacache": the records a still-image ingest stored for one analyzer.
 *
 * Parameters: "DataCachePath" (string, required), "UID" (string, required: the track read and the
 * feature the commands call), "FetchStart" (SInt32, default 0, not negative), "FetchEnd" (SInt32,
 * default -1: the end of the track), "AssetMediaID" (UInt32, optional: only that record, the read
 * stops after it), "Prepare" and "Finalize" (nodes, optional: commands run once before and after
 * the records). Any other key holding a non-empty node is a command, run for each record whose
 * analyzer output has a top-level property of that name (the first such property in the output's
 * order, one command per record). A command node's content is the parameter list of one feature
 * call of "UID"; a record's command also gets a copy of the analyzer output, "AssetMediaID" and
 * "AssetFileName".
 *
 * Answers: 0; 2 for missing or mistyped parameters; 3 when the file cannot be read (a missing
 * file is not created); 12 when a command answered 12; 13 when the FileMap's room cannot be
 * reserved. After 12 or 13 the result holds no result keys.
 *
 * Result, in this order: "FetchStart", "FetchEnd" (the range used), "DatacacheSamples" (the
 * track's sample count), "FileMapItems" (the records in the FileMap), all SInt32, and the node
 * "FileMap": the "Prepare" command's response properties, one unnamed node per record ("MediaID"
 * UInt32, "FileName" string, the analyzer output's top-level properties, the record command's
 * response properties), the "Finalize" command's response properties. A record whose command
 * failed is left out. A data cache without the track answers 0 with zero counts. */
#define QOR_FETCH_KEY_DATA_CACHE_PATH "DataCachePath"
#define QOR_FETCH_KEY_UID "UID"
#define QOR_FETCH_KEY_FETCH_START "FetchStart"
#define QOR_FETCH_KEY_FETCH_END "FetchEnd"
#define QOR_FETCH_KEY_ASSET_MEDIA_ID "AssetMediaID"
#define QOR_FETCH_KEY_PREPARE "Prepare"
#define QOR_FETCH_KEY_FINALIZE "Finalize"
#define QOR_FETCH_KEY_DATACACHE_SAMPLES "DatacacheSamples"
#define QOR_FETCH_KEY_FILE_MAP_ITEMS "FileMapItems"
#define QOR_FETCH_KEY_FILE_MAP "FileMap"
#define QOR_FILE_MAP_KEY_MEDIA_ID "MediaID"
#define QOR_FILE_MAP_KEY_FILE_NAME "FileName"

/* A stored still-image record (the payload of one sample of the analyzer's track). */
#define QOR_RECORD_KEY_RAW_DATA "RawData"
#define QOR_RECORD_KEY_DA_BYTES "DaBytes"
#define QOR_RECORD_KEY_ASSET_MEDIA_ID "AssetMediaID"
#define QOR_RECORD_KEY_ASSET_FILE_NAME "AssetFileName"
#define QOR_RECORD_KEY_ERROR_MESSAGE "ErrorMessage"

#endif /* QOR_QORBUILTINFEATURES_H */
