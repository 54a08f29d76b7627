/* A library whose constructor writes a marker file (the path in QOR_TEST_MARKER_FILE), so a test
 * can tell whether any of its code ran: reading its identifiers must never run it. */
#include <stdio.h>
#include <stdlib.h>

static int gConstructorRan = 0;

__attribute__((constructor)) static void WriteMarker(void) {
  const char* path = getenv("QOR_TEST_MARKER_FILE");
  gConstructorRan = 1;
  if (path == NULL || path[0] == '\0') return;
  FILE* file = fopen(path, "wb");
  if (file == NULL) return;
  fputs("constructor ran\n", file);
  fclose(file);
}

__attribute__((visibility("default"))) int QorTestMarkerConstructorRan(void) {
  return gConstructorRan;
}
