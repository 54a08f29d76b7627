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

/* "QORInternal.StillImageIngest": every image of a list or a folder, decoded to 32-bit BGRA and
 * shrunk on request, is handed by address to the "Ingest" commands of a chain (feature calls of
 * "UID", see QORPlugin.h), on several worker threads at once; the target data cache receives one
 * record per file in the track "UID", at 0, 1, 2, ... seconds, with the "ProcessNext" time of the
 * track set to the number of records.
 *
 * Parameters (a key of another type than the one named keeps its default, except as said):
 *   "IngestFilePathes"  node of strings, the image paths in node order (entry names are not read;
 *                       an entry that is not a string is the empty path); when present it must be
 *                       a node with at least one entry, and "IngestFolderPath" is not read
 *   "IngestFolderPath"  string: the folder whose entries are ingested when there is no list (a
 *                       file that is not an image gives a record with "ImageError")
 *   "DataCachePath"     string, required, not empty: the target data cache
 *   "DeleteDataCache"   bool, default false: replace an existing target (its "_temp" and
 *                       "_new" companions are deleted first; the target itself stays until the
 *                       new one replaces it in one atomic move); when false an existing target
 *                       ends the call at once
 *   "ScanRecursive"     bool, default false: also every file of the sub-folders, at any depth
 *                       (linked folders are never entered)
 *   "UseFileIterator"   bool, default true: read the folder entry by entry (sub-folders are then
 *                       taken as entries and passed over unless "ScanRecursive" is set)
 *   "UID"               string, required, not empty: the feature every command calls, and the
 *                       track UID
 *   "MaxThreads"        SInt32, default the CPU count: the number of workers; -1 or a value above
 *                       the CPU count gives the CPU count, a value below 1 gives 1, and a list
 *                       gives at most one worker per path
 *   "CommandChain"      node of named nodes, required: an entry named "Initialize..." runs once
 *                       per worker before its first image, "Ingest..." once per image, and
 *                       "Finalize..." once per worker after its last image; within a group the
 *                       commands run in ascending byte order of their names, the first entry of
 *                       a repeated name supplying its parameters. At least one "Ingest..." entry
 *                       is required. Initialize and Finalize entries with empty nodes are
 *                       skipped; an "Ingest..." entry that is empty or not a node is called with
 *                       the image keys alone
 *   "PreferredWidth", "PreferredHeight"  SInt32, default -1: when either is above 0 the longer
 *                       side of an image is scaled to its preferred size (aspect kept), unless a
 *                       side would fall under 8 pixels or the image would not shrink
 *
 * Answers: 0; 2 for invalid parameters (logged "Invalid parameter detected in StillImageIngest");
 * 9 when "DataCachePath" is a folder, or the deletion's answer when a companion of the target
 * cannot be deleted; 1 when no temporary or output file can be named (a missing target folder),
 * when the paths cannot be queued, when a worker could not store its records, or when every
 * worker ended before taking a file (a failing "Initialize" command); 3 when another writer (a
 * feature call, an ingest, a push-model ingest, another still-image ingest) holds the target's
 * writer lock (logged "<path> is being written by another task"; the call holds that lock itself
 * from its look at the target to its final move), when the workers' records cannot be joined or
 * when the final move over the target fails; 12 when the host cancelled through its progress
 * table. On every answer but 0 the target is unchanged, no temporary file is left
 * and the result holds no result keys.
 *
 * Result, in this order (also, both 0, when the target existed and "DeleteDataCache" was false):
 * "IngestErrorCount" (SInt32: files that failed to decode plus "Ingest" commands that answered
 * non-zero) and "DatacacheSamples" (SInt32: the records written).
 *
 * Each record (read back with "QORInternal.FetchFromDatacache") holds "AssetFileName" (string, the
 * normalized path), "AssetFrameWidth" and "AssetFrameHeight" (SInt32, the size handed to the
 * commands; -1 and -1 for a file that failed to decode), "AssetMediaID" (UInt32, the CRC-32 of the
 * path's UTF-8 bytes as zlib computes it) and the node "RawData" with the binary "DaBytes": the
 * bytes of a property list holding the "Ingest" commands' responses one after the other, or, for
 * a file that failed to decode, the single SInt32 "ImageError" (the decoder's code). */
#define QOR_INGEST_KEY_FILE_PATHES "IngestFilePathes"
#define QOR_INGEST_KEY_FOLDER_PATH "IngestFolderPath"
#define QOR_INGEST_KEY_DATA_CACHE_PATH "DataCachePath"
#define QOR_INGEST_KEY_DELETE_DATA_CACHE "DeleteDataCache"
#define QOR_INGEST_KEY_SCAN_RECURSIVE "ScanRecursive"
#define QOR_INGEST_KEY_USE_FILE_ITERATOR "UseFileIterator"
#define QOR_INGEST_KEY_UID "UID"
#define QOR_INGEST_KEY_MAX_THREADS "MaxThreads"
#define QOR_INGEST_KEY_COMMAND_CHAIN "CommandChain"
#define QOR_INGEST_KEY_PREFERRED_WIDTH "PreferredWidth"
#define QOR_INGEST_KEY_PREFERRED_HEIGHT "PreferredHeight"
#define QOR_INGEST_KEY_INGEST_ERROR_COUNT "IngestErrorCount"
#define QOR_INGEST_KEY_DATACACHE_SAMPLES "DatacacheSamples"
#define QOR_RECORD_KEY_ASSET_FRAME_WIDTH "AssetFrameWidth"
#define QOR_RECORD_KEY_ASSET_FRAME_HEIGHT "AssetFrameHeight"
#define QOR_RECORD_KEY_IMAGE_ERROR "ImageError"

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
