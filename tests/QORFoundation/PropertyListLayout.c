/* Checks from C that the property-list head and table have the layout hosts and plug-ins rely on. */
#include <stddef.h>
#include <stdint.h>

#include "LayoutCheck.h"
#include "QOR/QORPropertyList.h"

/* Fixes the field offsets at compile time, then calls a hand-filled table through its own
   pointers, handing the suite back as first argument as every caller must. With 8-byte pointers,
   data lands at 8 because padding follows the magic, so a reordered or resized field stops the
   build. */
_Static_assert(sizeof(void*) == 8, "the layout below is the LP64 one");
_Static_assert(offsetof(PropertyListHead, magic) == 0, "magic at 0");
_Static_assert(offsetof(PropertyListHead, data) == 8, "data at 8");
_Static_assert(offsetof(PropertyListHead, ownsData) == 16, "ownsData at 16");
_Static_assert(offsetof(PropertyListHead, capacity) == 20, "capacity at 20");
_Static_assert(offsetof(PropertyListHead, dataUsed) == 24, "dataUsed at 24");
_Static_assert(sizeof(PropertyListSuite) == 32, "four words");
_Static_assert(offsetof(PropertyListSuite, SetData) == 24, "SetData is the fourth word");

static const void* GetDataStub(PropertyListSuite* suite) { return suite->context; }
static int32_t GetSizeStub(PropertyListSuite* suite) { return suite != NULL ? 4 : 0; }
static QorError SetDataStub(PropertyListSuite* suite, const void* data, int32_t size) {
  (void)suite;
  return (data != NULL && size >= 4) ? kQorError_NoError : kQorError_InvalidParameter;
}

int main(void) {
  static const uint8_t bytes[4] = {0x02, 0x91, 0xAE, 0x74}; /* an SInt32 type word */
  /* The cast drops const only because context is a plain void pointer; the stubs never write
     through it. */
  PropertyListSuite suite = {(void*)bytes, GetDataStub, GetSizeStub, SetDataStub};
  CHECK(suite.GetData(&suite) == bytes);
  CHECK(suite.GetSize(&suite) == 4);
  CHECK(suite.SetData(&suite, bytes, 3) == kQorError_InvalidParameter);
  /* Shifting builds the word low byte first on any host: 0x74AE9102, the magic plus 2. */
  CHECK(((uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
         (uint32_t)bytes[3] << 24) == QOR_PROPERTY_LIST_MAGIC + kPropertyCode_SInt32);
  /* The magic leaves the code bits clear, so adding a code within the mask never carries into it. */
  CHECK((QOR_PROPERTY_LIST_MAGIC & QOR_PROPERTY_LIST_CODE_MASK) == 0);
  CHECK(kPropertyCode_LevelEnd == 9 && kPropertyCode_SInt64 == 11 && kPropertyCode_Sized13 == 13);
  return LayoutCheckSummary();
}
