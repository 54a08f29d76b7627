// Reading a property list: type tests and getters at a pointer, navigation by name and by
// index (through the index cache on large lists), counts and equality.
#include "PropertyList.h"

#include <cstring>
#include <vector>

#include "LogMessage.h"
#include "PropertyListRecords.h"
#include "PropertyPointer.h"

namespace QOR {

using namespace PropertyListFormat;

// ---- Reading at a pointer -------------------------------------------------------------------

bool PropertyList::TypeTest(SInt32 pointer, UInt32 code, SInt64* outValue) const {
  // The pointer may stand on a value or on the name before it, and outValue receives the value's
  // own offset. A name "ID" at 0 has stored size 3 and ends at 11, so an integer behind it is
  // tested and reported at 11.
  if (!IsPointerInData(pointer, mDataUsed)) return false;
  const Records r{mData, mDataUsed, mMagic};
  const SInt64 at = pointer;
  // A pointer equal to the used size passes the test above, so the eight bytes of a type and size
  // word are checked before anything is read.
  if (at + 8 > r.used) return false;
  SInt64 value = at;
  if (GetU32(r.data + at) == r.magic + kName) {
    value = NameEnd(r, at);
    if (value < 0) return false;
  }
  if (value + 8 > r.used) return false;
  if (GetU32(r.data + value) != r.magic + code) return false;
  // A zero length means that the payload runs past the used bytes. Refusing it here lets the
  // getters read the payload without bounds checks of their own.
  if (RecordLength(r, value) == 0) return false;
  if (code == kString) {
    const SInt64 size = GetU32(r.data + value + 4);
    // The last stored byte must be NUL, because GetString hands out the bytes in place as a C
    // string.
    if (size < 1 || r.data[value + 8 + size - 1] != 0) return false;
  }
  if (outValue != nullptr) *outValue = value;
  return true;
}

bool PropertyList::IsNode(SInt32 pointer) const { return TypeTest(pointer, kNodeBegin, nullptr); }
bool PropertyList::IsInt32(SInt32 pointer) const { return TypeTest(pointer, kSInt32, nullptr); }
bool PropertyList::IsUInt32(SInt32 pointer) const { return TypeTest(pointer, kUInt32, nullptr); }
bool PropertyList::IsString(SInt32 pointer) const { return TypeTest(pointer, kString, nullptr); }
bool PropertyList::IsBinary(SInt32 pointer) const { return TypeTest(pointer, kBinary, nullptr); }
bool PropertyList::IsDouble(SInt32 pointer) const { return TypeTest(pointer, kFloat64, nullptr); }
bool PropertyList::IsBool(SInt32 pointer) const { return TypeTest(pointer, kBool, nullptr); }
bool PropertyList::IsInt64(SInt32 pointer) const { return TypeTest(pointer, kSInt64, nullptr); }

// Value must have the size that code implies, 4 or 8 bytes, as TypeTest checks only the code. The
// bytes are copied because records are not aligned: a name of odd length shifts everything behind
// it.
template <typename Value>
bool PropertyList::GetFixed(SInt32 pointer, UInt32 code, Value* out) const {
  static_assert(sizeof(Value) == 4 || sizeof(Value) == 8, "a fixed value has 4 or 8 bytes");
  SInt64 value;
  if (!TypeTest(pointer, code, &value)) return false;
  if (out != nullptr) std::memcpy(out, mData + value + 4, sizeof(Value));
  return true;
}

bool PropertyList::GetInt32(SInt32 pointer, SInt32* out) const {
  return GetFixed(pointer, kSInt32, out);
}

bool PropertyList::GetUInt32(SInt32 pointer, UInt32* out) const {
  return GetFixed(pointer, kUInt32, out);
}

bool PropertyList::GetInt64(SInt32 pointer, SInt64* out) const {
  return GetFixed(pointer, kSInt64, out);
}

bool PropertyList::GetDouble(SInt32 pointer, Float64* out) const {
  return GetFixed(pointer, kFloat64, out);
}

// The stored value fills four bytes and GetFixed refuses a one-byte type, so the first byte is
// read directly. AddBoolNamed puts the 1 in that byte.
bool PropertyList::GetBool(SInt32 pointer, bool* out) const {
  SInt64 value;
  if (!TypeTest(pointer, kBool, &value)) return false;
  if (out != nullptr) *out = mData[value + 4] != 0;
  return true;
}

// The text is not copied: the result points into the list's block and goes stale when a write
// moves the block or shifts its bytes.
bool PropertyList::GetString(SInt32 pointer, const char** out) const {
  SInt64 value;
  if (!TypeTest(pointer, kString, &value)) return false;
  if (out != nullptr) *out = reinterpret_cast<const char*>(mData + value + 8);
  return true;
}

// As with GetString, the bytes belong to the list. The size fits SInt32 because TypeTest has shown
// that the record lies within the used bytes.
bool PropertyList::GetBinary(SInt32 pointer, const void** outBytes, SInt32* outSize) const {
  SInt64 value;
  if (!TypeTest(pointer, kBinary, &value)) return false;
  if (outBytes != nullptr) *outBytes = mData + value + 8;
  if (outSize != nullptr) *outSize = static_cast<SInt32>(GetU32(mData + value + 4));
  return true;
}

// The stored size counts the NUL, so the name "ID" reports 3.
bool PropertyList::GetName(SInt32 pointer, const char** outText, SInt32* outStoredSize) const {
  if (!IsPointerInData(pointer, mDataUsed)) return false;
  const Records r{mData, mDataUsed, mMagic};
  if (NameEnd(r, pointer) < 0) return false;
  if (outText != nullptr) *outText = reinterpret_cast<const char*>(mData + pointer + 8);
  if (outStoredSize != nullptr) *outStoredSize = static_cast<SInt32>(GetU32(mData + pointer + 4));
  return true;
}

// Gives the pointer back unchanged when no well-formed name starts there, so it may be called on a
// value as well.
SInt32 PropertyList::__skip_name(SInt32 pointer) const {
  const Records r{mData, mDataUsed, mMagic};
  const SInt64 end = NameEnd(r, pointer);
  return end >= 0 ? static_cast<SInt32>(end) : pointer;
}

// The same pointer comes back when no step is possible. A caller's loop must test for that or it
// will not end.
SInt32 PropertyList::__next(SInt32 pointer) const {
  const Records r{mData, mDataUsed, mMagic};
  return static_cast<SInt32>(NextProperty(r, pointer));
}

// The type is the word as stored, so the magic is taken off before the code is looked up.
SInt32 PropertyList::__get_size_for_type(UInt32 type) const { return SizeForCode(type - mMagic); }

// The content starts behind the eight-byte begin record, and the size is the stored count, without
// the level end. The outputs are untouched on failure.
bool PropertyList::NodeContent(SInt32 pointer, SInt64* outBegin, SInt64* outContent,
                               SInt64* outSize) const {
  SInt64 begin;
  if (!TypeTest(pointer, kNodeBegin, &begin)) return false;
  if (outBegin != nullptr) *outBegin = begin;
  if (outContent != nullptr) *outContent = begin + 8;
  if (outSize != nullptr) *outSize = GetU32(mData + begin + 4);
  return true;
}

// ---- Navigation -----------------------------------------------------------------------------

SInt64 PropertyList::LevelEndOf(SInt64 start) const {
  const Records r{mData, mDataUsed, mMagic};
  if (start <= 0 || start > mCapacity) return r.used;
  const SInt64 innermost = InnermostContainer(r, start);
  return innermost < 0 ? r.used : NodeLevelEnd(r, innermost);
}

bool PropertyList::__get_enclosing_containers(SInt32 target, std::vector<SInt32>* out) const {
  const Records r{mData, mDataUsed, mMagic};
  return EnclosingContainers(r, mCapacity, target, out);
}

bool PropertyList::__get_level_end(SInt32 pointer, SInt32* out) const {
  if (pointer < 0 || pointer > mCapacity) return false;
  if (out != nullptr) *out = static_cast<SInt32>(LevelEndOf(pointer));
  return true;
}

// The end is preset to the used size, which is the answer for a pointer that __get_level_end
// refuses.
SInt32 PropertyList::GetLevelEnd(SInt32 pointer) const {
  SInt32 end = mDataUsed;
  __get_level_end(pointer, &end);
  return end;
}

// The walk steps over a child node as one property, so names inside it are not compared. The first
// of several equal names wins, and the result is the offset of the name record, not of its value.
SInt32 PropertyList::FindNameInRange(const char* name, SInt64 start, SInt64 end) const {
  if (name == nullptr || start < 0 || start > mDataUsed) return -1;
  const Records r{mData, mDataUsed, mMagic};
  const size_t length = std::strlen(name);
  SInt64 found = -1;
  WalkLevel(r, start, end, [&](SInt64 at) {
    if (NameEnd(r, at) < 0) return true;
    // The stored size counts the NUL, hence length + 1. Comparing it first keeps "ID" from
    // matching "IDs" and keeps memcmp inside the record.
    if (GetU32(r.data + at + 4) != length + 1) return true;
    if (std::memcmp(r.data + at + 8, name, length) != 0) return true;
    found = at;
    return false;
  });
  return static_cast<SInt32>(found);
}

SInt32 PropertyList::FindNameFrom(const char* name, SInt32 start) const {
  if (name == nullptr || start < 0 || start > mDataUsed) return -1;
  return FindNameInRange(name, start, LevelEndOf(start));
}

// A name and its value count as one property, and level ends are not counted. Damaged bytes that
// stop the walk leave the count reached so far.
SInt32 PropertyList::CountInRange(SInt64 start, SInt64 end) const {
  if (start < 0 || start > mDataUsed) return 0;
  const Records r{mData, mDataUsed, mMagic};
  SInt32 count = 0;
  WalkLevel(r, start, end, [&count](SInt64) {
    ++count;
    return true;
  });
  return count;
}

SInt32 PropertyList::CountChildren(SInt32 start) const {
  if (start < 0 || start > mDataUsed) return 0;
  return CountInRange(start, LevelEndOf(start));
}

SInt32 PropertyList::ChildInRange(SInt64 start, SInt64 end, SInt32 index) const {
  if (index < 0 || start < 0 || start > mDataUsed) return -1;
  const Records r{mData, mDataUsed, mMagic};
  SInt32 count = 0;
  SInt64 found = -1;
  WalkLevel(r, start, end, [&](SInt64 at) {
    // For index 2 the visits with count 0 and 1 go on, and the third one stops the walk with its
    // offset.
    if (count++ < index) return true;
    found = at;
    return false;
  });
  return static_cast<SInt32>(found);
}

// The -1 stands for an unknown level end, which is then worked out only if the index cache cannot
// answer.
bool PropertyList::GetChildPointer(SInt32 start, SInt32 index, SInt32* out) const {
  return GetChildPointerWithin(start, -1, index, out);
}

SInt32 PropertyList::GetChild(SInt32 start, SInt32 index) const {
  SInt32 found = -1;
  GetChildPointer(start, index, &found);
  return found;
}

PropertyPointer PropertyList::Begin() { return PropertyPointer(0, this); }

// A missing index is reported by the assertion, while the lookup by name below stays silent. Both
// then give a pointer of -1.
PropertyPointer PropertyList::operator[](SInt32 index) {
  SInt32 found = -1;
  if (!GetChildPointer(0, index, &found)) {
    QOR_ASSERT_FAILED(kComponent, "success");
    found = -1;
  }
  return PropertyPointer(found, this);
}

PropertyPointer PropertyList::operator[](const char* name) {
  const SInt32 found = FindName(name);
  if (found >= 0) return PropertyPointer(found, this);
  // The name travels with the pointer of -1, in the same form that AddNodeNamed builds to add a
  // node that is not there yet.
  return PropertyPointer(-1, this, name);
}

const PropertyPointer PropertyList::operator[](SInt32 index) const {
  return (*const_cast<PropertyList*>(this))[index];
}

const PropertyPointer PropertyList::operator[](const char* name) const {
  return (*const_cast<PropertyList*>(this))[name];
}

// ---- Comparison ---------------------------------------------------------------------------------

bool PropertyList::operator==(const PropertyList& other) const {
  // The bytes are compared as stored, magic included, so equal content under two different magics
  // is unequal. The test for zero keeps memcmp away from a null block.
  if (mDataUsed == other.mDataUsed) {
    return mDataUsed == 0 || std::memcmp(mData, other.mData, static_cast<size_t>(mDataUsed)) == 0;
  }
  const PropertyList& shorter = mDataUsed < other.mDataUsed ? *this : other;
  const PropertyList& longer = mDataUsed < other.mDataUsed ? other : *this;
  if (shorter.mDataUsed > 0 &&
      std::memcmp(shorter.mData, longer.mData, static_cast<size_t>(shorter.mDataUsed)) != 0) {
    return false;
  }
  // Beyond the common bytes the longer list may hold only level ends. An open empty node of 8
  // bytes thus equals the same node closed, with 16 bytes: closing a node leaves its own size word
  // unchanged.
  SInt64 at = shorter.mDataUsed;
  while (at < longer.mDataUsed) {
    if (at + 8 > longer.mDataUsed) return false;
    if (GetU32(longer.mData + at) != longer.mMagic + kLevelEnd) return false;
    at += 8;
  }
  return true;
}

}  // namespace QOR
