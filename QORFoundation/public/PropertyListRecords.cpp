/*
 * Holds the parts of the record walker that need not be inline: two log messages, the collecting
 * of the nodes around an offset, and the change of a list from magic 0 to another magic.
 */
#include "PropertyListRecords.h"

#include "LogMessage.h"

namespace QOR {
namespace PropertyListFormat {

void LogUnknownType() { QOR_LOG_ERROR(kComponent, "unknown type in __get_size_for_type"); }

void LogPointerOutsideData() {
  QOR_ASSERT_FAILED(kComponent, "pointer >= 0 && pointer <= mDataUsed");
}

bool EnclosingContainers(const Records& r, SInt64 capacity, SInt64 target,
                         std::vector<SInt32>* out) {
  if (out != nullptr) out->clear();
  if (target == 0) return true;
  if (target < 0 || target > capacity) return false;
  VisitEnclosingContainers(r, target, [out](SInt64 begin) {
    if (out != nullptr) out->push_back(static_cast<SInt32>(begin));
  });
  return true;
}

void RestampMagic(UInt8* bytes, SInt64 size, UInt32 magic) {
  SInt64 at = 0;
  while (at + 4 <= size) {
    const UInt32 code = GetU32(bytes + at);
    // A word above the mask is no bare code, so the walk stops and leaves the remaining bytes as
    // they are.
    if (code > kCodeMask) return;
    PutU32(bytes + at, code + magic);
    // Only the begin record is stepped over, so the records inside the node are stamped too.
    if (IsContainerCode(code)) {
      at += 8;
      continue;
    }
    const SInt32 fixed = FixedSizeOfCode(code);
    if (fixed > 0) {
      at += 4 + fixed;
    } else {
      if (at + 8 > size) return;
      at += 8 + static_cast<SInt64>(GetU32(bytes + at + 4));
    }
  }
}

}  // namespace PropertyListFormat
}  // namespace QOR
