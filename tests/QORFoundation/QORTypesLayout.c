/* Checks from C that the public header compiles and that its records keep their layout. */
#include <stddef.h>

#include "LayoutCheck.h"
#include "QOR/QORTypes.h"

int main(void) {
  LogEntry entry;
  LogProcessorSuite suite;
  CHECK(sizeof(entry) == 1052);
  CHECK(offsetof(LogEntry, flags) == 1024);
  CHECK(offsetof(LogEntry, severity) == 1032);
  CHECK(offsetof(LogEntry, threadId) == 1036);
  CHECK(offsetof(LogEntry, counter) == 1044);
  CHECK(sizeof(suite) == 2 * sizeof(void*));
  CHECK(kQorError_InvalidConnection == 23 && kQorError_UnsupportedFormat == 21);
  CHECK(sizeof(QorError) == 4);
  return LayoutCheckSummary();
}
