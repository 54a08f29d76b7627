/* The connector header compiles as C, and its block has the layout the library fills. */
#include <stddef.h>
#include <stdio.h>

#include "QOR/QORConnector.h"

_Static_assert(sizeof(PushIngestHandle) == 64, "PushIngestHandle is 64 bytes on LP64");
_Static_assert(offsetof(PushIngestHandle, Initialize) == 8, "word 1 at 8");
_Static_assert(offsetof(PushIngestHandle, PushFrame) == 32, "word 4 at 32");
_Static_assert(sizeof(PushMediaFormat) == 86, "PushMediaFormat is 86 bytes");
_Static_assert(sizeof(HostMediaCallbacks) == 5 * sizeof(void*), "HostMediaCallbacks is 5 words");

int main(void) {
  WConnector_Open_2_Function* open = NULL;
  (void)open;
  printf("%s %d\n", QOR_EXPORT_OPEN, QOR_EXPORT_COUNT);
  return QOR_EXPORT_COUNT == 12 ? 0 : 1;
}
