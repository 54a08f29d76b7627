/* Checks from C that the built-in feature header compiles on its own and keeps its values. */
#include <string.h>

#include "LayoutCheck.h"
#include "QOR/QORBuiltInFeatures.h"

int main(void) {
  CHECK(strcmp(QOR_FEATURE_VERSION, "QORInternal.Version") == 0);
  CHECK(strcmp(QOR_FEATURE_STILL_IMAGE_INGEST, "QORInternal.StillImageIngest") == 0);
  CHECK(strcmp(QOR_FEATURE_FETCH_FROM_DATACACHE, "QORInternal.FetchFromDatacache") == 0);
  /* Only the length of the prefix is compared, so the rest of the feature name does not matter
     here. */
  CHECK(strncmp(QOR_FEATURE_VERSION, QOR_BUILT_IN_FEATURE_PREFIX,
                strlen(QOR_BUILT_IN_FEATURE_PREFIX)) == 0);
  /* Keys are compared letter for letter, so the spelling FilePathes is part of the contract;
     changing it would give callers a different key. */
  CHECK(strcmp(QOR_INGEST_KEY_FILE_PATHES, "IngestFilePathes") == 0);
  CHECK(strcmp(QOR_INGEST_KEY_FOLDER_PATH, "IngestFolderPath") == 0);
  CHECK(strcmp(QOR_INGEST_KEY_DATA_CACHE_PATH, "DataCachePath") == 0);
  CHECK(strcmp(QOR_INGEST_KEY_DELETE_DATA_CACHE, "DeleteDataCache") == 0);
  CHECK(strcmp(QOR_INGEST_KEY_SCAN_RECURSIVE, "ScanRecursive") == 0);
  CHECK(strcmp(QOR_INGEST_KEY_USE_FILE_ITERATOR, "UseFileIterator") == 0);
  CHECK(strcmp(QOR_INGEST_KEY_UID, "UID") == 0);
  CHECK(strcmp(QOR_INGEST_KEY_MAX_THREADS, "MaxThreads") == 0);
  CHECK(strcmp(QOR_INGEST_KEY_COMMAND_CHAIN, "CommandChain") == 0);
  CHECK(strcmp(QOR_INGEST_KEY_PREFERRED_WIDTH, "PreferredWidth") == 0);
  CHECK(strcmp(QOR_INGEST_KEY_PREFERRED_HEIGHT, "PreferredHeight") == 0);
  CHECK(strcmp(QOR_INGEST_KEY_INGEST_ERROR_COUNT, "IngestErrorCount") == 0);
  CHECK(strcmp(QOR_INGEST_KEY_DATACACHE_SAMPLES, "DatacacheSamples") == 0);
  CHECK(strcmp(QOR_RECORD_KEY_ASSET_FRAME_WIDTH, "AssetFrameWidth") == 0);
  CHECK(strcmp(QOR_RECORD_KEY_ASSET_FRAME_HEIGHT, "AssetFrameHeight") == 0);
  CHECK(strcmp(QOR_RECORD_KEY_IMAGE_ERROR, "ImageError") == 0);
  /* The full version is text, while the changelist below is a number and is compared as one. Both
     checks have to be updated together with the header. */
  CHECK(strcmp(QOR_VERSION_FULL_VERSION_NUMBER, "2.2.6") == 0);
  CHECK(QOR_VERSION_CHANGELIST == 155804);
  /* The summary's result becomes the exit status, which is how a test runner learns the outcome. */
  return LayoutCheckSummary();
}
