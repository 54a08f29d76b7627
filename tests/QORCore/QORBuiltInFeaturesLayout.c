/* Checks from C that the built-in feature header compiles on its own and keeps its values. */
#include <string.h>

#include "LayoutCheck.h"
#include "QOR/QORBuiltInFeatures.h"

int main(void) {
  CHECK(strcmp(QOR_FEATURE_VERSION, "QORInternal.Version") == 0);
  CHECK(strcmp(QOR_FEATURE_STILL_IMAGE_INGEST, "QORInternal.StillImageIngest") == 0);
  CHECK(strcmp(QOR_FEATURE_FETCH_FROM_DATACACHE, "QORInternal.FetchFromDatacache") == 0);
  CHECK(strncmp(QOR_FEATURE_VERSION, QOR_BUILT_IN_FEATURE_PREFIX,
                strlen(QOR_BUILT_IN_FEATURE_PREFIX)) == 0);
  CHECK(strcmp(QOR_VERSION_FULL_VERSION_NUMBER, "2.2.6") == 0);
  CHECK(QOR_VERSION_CHANGELIST == 155804);
  return LayoutCheckSummary();
}
