/* Compiles the fraction and progress-table declarations as C and checks their layout at run
 * time too: a host or plug-in written in C sees the same bytes as the library. */
#include <string.h>

#include "LayoutCheck.h"
#include "QOR/QORTypes.h"

static int gAborted = 0;
static int64_t gStepped = 0;

static bool IsAborted(IProgressStatusSuite* suite) { return suite->context == &gAborted && gAborted; }
static void BeginStep(IProgressStatusSuite* suite, uint64_t part, int64_t total) {
  (void)suite;
  (void)part;
  (void)total;
}
static bool Step(IProgressStatusSuite* suite, int64_t n) {
  (void)suite;
  gStepped += n;
  return false;
}
static void EndStep(IProgressStatusSuite* suite) { (void)suite; }

int main(void) {
  SFrac64 frac;
  AvTime time;
  unsigned char bytes[16];
  IProgressStatusSuite suite = {&gAborted, IsAborted, BeginStep, Step, EndStep};

  frac.mValue.num = 0x0102030405060708LL;
  frac.mValue.denom = 10000000;
  memcpy(bytes, &frac, sizeof(bytes));
  /* Little-endian x86-64: the numerator's low byte comes first. */
  CHECK(bytes[0] == 0x08 && bytes[7] == 0x01 && bytes[8] == 0x80);
  time = frac;
  CHECK(sizeof(time) == 16 && time.mValue.denom == 10000000);

  suite.BeginStep(&suite, 1, 10);
  CHECK(!suite.Step(&suite, 3) && gStepped == 3);
  gAborted = 1;
  CHECK(suite.IsAborted(&suite));
  suite.EndStep(&suite);

  return LayoutCheckSummary();
}
