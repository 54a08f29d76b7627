// The record walker shared by the property list's units: the record codes, record lengths and
// the walks over levels and enclosing nodes, all bounded by the used bytes; and the allocation of
// owned blocks. Internal to the property list: only QORFoundation/public/PropertyList*.cpp
// include it.
#pragma once

#include <algorithm>
#include <limits>
#include <vector>

#include "LittleEndian.h"
#include "PropertyList.h"

namespace QOR {
namespace PropertyListFormat {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "property lists are little-endian and read in place");

inline constexpr const char kComponent[] = "QORFoundation";
inline constexpr UInt32 kCodeMask = QOR_PROPERTY_LIST_CODE_MASK;
inline constexpr SInt64 kMaxSize = std::numeric_limits<SInt32>::max();

inline constexpr UInt32 kNodeBegin = kPropertyCode_NodeBegin;
inline constexpr UInt32 kContainer = kPropertyCode_Container;
inline constexpr UInt32 kSInt32 = kPropertyCode_SInt32;
inline constexpr UInt32 kUInt32 = kPropertyCode_UInt32;
inline constexpr UInt32 kString = kPropertyCode_String;
inline constexpr UInt32 kName = kPropertyCode_Name;
inline constexpr UInt32 kBinary = kPropertyCode_Binary;
inline constexpr UInt32 kFloat64 = kPropertyCode_Float64;
inline constexpr UInt32 kLevelEnd = kPropertyCode_LevelEnd;
inline constexpr UInt32 kBool = kPropertyCode_Bool;
inline constexpr UInt32 kSInt64 = kPropertyCode_SInt64;
inline constexpr UInt32 kFirstRefusedCode = kPropertyCode_Sized13;

// The value size of a fixed kind (4 or 8), -1 for a sized kind, -2 for a code without a length.
inline SInt32 FixedSizeOfCode(UInt32 code) {
  switch (code) {
    case kSInt32:
    case kUInt32:
    case kLevelEnd:
    case kBool:
      return 4;
    case kFloat64:
    case kSInt64:
    case kPropertyCode_Fixed12:
      return 8;
    case kNodeBegin:
    case kContainer:
    case kString:
    case kName:
    case kBinary:
    case kPropertyCode_Sized7:
    case kPropertyCode_Sized13:
      return -1;
    default:
      return -2;
  }
}

// Logs "unknown type in __get_size_for_type".
void LogUnknownType();

// As FixedSizeOfCode, with a code without a length logged and treated as sized.
inline SInt32 SizeForCode(UInt32 code) {
  const SInt32 size = FixedSizeOfCode(code);
  if (size != -2) return size;
  LogUnknownType();
  return -1;
}

inline bool IsContainerCode(UInt32 code) { return code == kNodeBegin || code == kContainer; }

// Logs "ASSERT FAILED: pointer >= 0 && pointer <= mDataUsed".
void LogPointerOutsideData();

// False for -1 (no property) and, after the assertion message, for a pointer outside the data.
inline bool IsPointerInData(SInt32 pointer, SInt64 used) {
  if (pointer == -1) return false;
  if (pointer < 0 || pointer > used) {
    LogPointerOutsideData();
    return false;
  }
  return true;
}

// The records of one list, for the walks; every offset is taken in 64 bits. One reader call logs
// an unknown code once, however often its walks meet one: damaged input cannot flood the log.
struct Records {
  const UInt8* data;
  SInt64 used;
  UInt32 magic;
  mutable bool unknownLogged = false;

  UInt32 CodeAt(SInt64 at) const { return GetU32(data + at) - magic; }
};

// The length of the record at `at` (type word, size word and payload; a node's content counts as
// its payload); 0 when the record does not lie wholly inside [0, used).
inline SInt64 RecordLength(const Records& r, SInt64 at) {
  if (at < 0 || at + 4 > r.used) return 0;
  SInt32 fixed = FixedSizeOfCode(r.CodeAt(at));
  if (fixed == -2) {
    if (!r.unknownLogged) LogUnknownType();
    r.unknownLogged = true;
    fixed = -1;
  }
  SInt64 length;
  if (fixed > 0) {
    length = 4 + fixed;
  } else {
    if (at + 8 > r.used) return 0;
    length = 8 + static_cast<SInt64>(GetU32(r.data + at + 4));
  }
  return at + length <= r.used ? length : 0;
}

// The end of a well-formed name record at `at` (size at least 1, inside the data, NUL last);
// -1 when none starts there.
inline SInt64 NameEnd(const Records& r, SInt64 at) {
  if (at < 0 || at + 8 > r.used) return -1;
  if (GetU32(r.data + at) != r.magic + kName) return -1;
  const SInt64 size = GetU32(r.data + at + 4);
  if (size < 1 || at + 8 + size > r.used) return -1;
  if (r.data[at + 8 + size - 1] != 0) return -1;
  return at + 8 + size;
}

// The next property of the same level, or `at` itself when no step is possible. A name followed
// by another name, by a level end or by the end of the data is a bare name of its own.
inline SInt64 NextProperty(const Records& r, SInt64 at) {
  if (at < 0 || at >= r.used) return at;
  SInt64 value = at;
  const SInt64 nameEnd = NameEnd(r, at);
  if (nameEnd >= 0) {
    value = nameEnd;
    if (value + 4 > r.used) return value;
    const UInt32 type = GetU32(r.data + value);
    if (type == r.magic + kName || type == r.magic + kLevelEnd) return value;
  }
  const SInt64 length = RecordLength(r, value);
  return length > 0 ? value + length : at;
}

inline bool IsLevelEndRecord(const Records& r, SInt64 at) {
  return at >= 0 && at + 8 <= r.used && GetU32(r.data + at) == r.magic + kLevelEnd;
}

// Calls visit(position) for each property of the level [start, end), level ends skipped, until
// visit answers false or the walk cannot advance.
template <typename Visit>
void WalkLevel(const Records& r, SInt64 start, SInt64 end, Visit visit) {
  if (end > r.used) end = r.used;
  SInt64 at = start;
  while (at >= 0 && at < end) {
    const SInt64 next = NextProperty(r, at);
    if (next <= at) return;
    if (!IsLevelEndRecord(r, at) && !visit(at)) return;
    at = next;
  }
}

// Calls visit(begin) with the begin record of each node enclosing target, outermost first: a
// node encloses the offsets of its content and of its own level end, so an open node encloses
// the end of the data.
template <typename Visit>
void VisitEnclosingContainers(const Records& r, SInt64 target, Visit visit) {
  SInt64 at = 0;
  while (at < r.used && at < target) {
    const SInt64 length = RecordLength(r, at);
    if (length == 0) break;
    if (at + length < target) {
      at += length;
      continue;
    }
    if (!IsContainerCode(r.CodeAt(at))) break;
    visit(at);
    at += 8;
  }
}

// The begin records of the nodes enclosing target, outermost first; false for a target outside
// [0, capacity].
bool EnclosingContainers(const Records& r, SInt64 capacity, SInt64 target,
                         std::vector<SInt32>* out);

// The innermost node enclosing target (-1 at top level), without collecting the others.
inline SInt64 InnermostContainer(const Records& r, SInt64 target) {
  SInt64 innermost = -1;
  VisitEnclosingContainers(r, target, [&innermost](SInt64 begin) { innermost = begin; });
  return innermost;
}

// The level end of a node whose begin record is at `begin`, clamped to the used size.
inline SInt64 NodeLevelEnd(const Records& r, SInt64 begin) {
  const SInt64 end = begin + 8 + static_cast<SInt64>(GetU32(r.data + begin + 4));
  return std::min(end, r.used);
}

// Gives the records of a list in the magic-0 form the magic `magic`, walking them in order.
void RestampMagic(UInt8* bytes, SInt64 size, UInt32 magic);

// ---- Owned blocks ----

inline SInt32 ClampCapacity(UInt32 rounded) {
  return rounded > static_cast<UInt32>(kMaxSize) ? static_cast<SInt32>(kMaxSize)
                                                 : static_cast<SInt32>(rounded);
}

// Logs "Out of memory in PropertyList::__extend_used_mem_by" and throws
// std::runtime_error("out-of-memory").
[[noreturn]] void FailGrowth();

// An owned block of the rounded size of max(size, minimum); throws after logging on failure.
UInt8* AllocateBlock(SInt32 size, SInt32 minimum, SInt32* outCapacity, const char* where);

}  // namespace PropertyListFormat
}  // namespace QOR
