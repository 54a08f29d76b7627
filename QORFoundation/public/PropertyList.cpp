#include "PropertyList.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "ByteBuffer.h"
#include "LittleEndian.h"
#include "LogMessage.h"
#include "PropertyPointer.h"

namespace QOR {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "property lists are little-endian and read in place");

constexpr const char kComponent[] = "QORFoundation";
constexpr UInt32 kCodeMask = QOR_PROPERTY_LIST_CODE_MASK;
constexpr SInt64 kMaxSize = std::numeric_limits<SInt32>::max();

constexpr UInt32 kNodeBegin = kPropertyCode_NodeBegin;
constexpr UInt32 kContainer = kPropertyCode_Container;
constexpr UInt32 kSInt32 = kPropertyCode_SInt32;
constexpr UInt32 kUInt32 = kPropertyCode_UInt32;
constexpr UInt32 kString = kPropertyCode_String;
constexpr UInt32 kName = kPropertyCode_Name;
constexpr UInt32 kBinary = kPropertyCode_Binary;
constexpr UInt32 kFloat64 = kPropertyCode_Float64;
constexpr UInt32 kLevelEnd = kPropertyCode_LevelEnd;
constexpr UInt32 kBool = kPropertyCode_Bool;
constexpr UInt32 kSInt64 = kPropertyCode_SInt64;
constexpr UInt32 kFirstRefusedCode = kPropertyCode_Sized13;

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

void LogUnknownType() { QOR_LOG_ERROR(kComponent, "unknown type in __get_size_for_type"); }

// As FixedSizeOfCode, with a code without a length logged and treated as sized.
inline SInt32 SizeForCode(UInt32 code) {
  const SInt32 size = FixedSizeOfCode(code);
  if (size != -2) return size;
  LogUnknownType();
  return -1;
}

inline bool IsContainerCode(UInt32 code) { return code == kNodeBegin || code == kContainer; }

// False for -1 (no property) and, after the assertion message, for a pointer outside the data.
bool IsPointerInData(SInt32 pointer, SInt64 used) {
  if (pointer == -1) return false;
  if (pointer < 0 || pointer > used) {
    QOR_ASSERT_FAILED(kComponent, "pointer >= 0 && pointer <= mDataUsed");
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
SInt64 RecordLength(const Records& r, SInt64 at) {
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
SInt64 NameEnd(const Records& r, SInt64 at) {
  if (at < 0 || at + 8 > r.used) return -1;
  if (GetU32(r.data + at) != r.magic + kName) return -1;
  const SInt64 size = GetU32(r.data + at + 4);
  if (size < 1 || at + 8 + size > r.used) return -1;
  if (r.data[at + 8 + size - 1] != 0) return -1;
  return at + 8 + size;
}

// The next property of the same level, or `at` itself when no step is possible. A name followed
// by another name, by a level end or by the end of the data is a bare name of its own.
SInt64 NextProperty(const Records& r, SInt64 at) {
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

bool IsLevelEndRecord(const Records& r, SInt64 at) {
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

// The begin records of the nodes enclosing target, outermost first.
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

// The innermost node enclosing target (-1 at top level), without collecting the others.
SInt64 InnermostContainer(const Records& r, SInt64 target) {
  SInt64 innermost = -1;
  VisitEnclosingContainers(r, target, [&innermost](SInt64 begin) { innermost = begin; });
  return innermost;
}

// The level end of a node whose begin record is at `begin`, clamped to the used size.
SInt64 NodeLevelEnd(const Records& r, SInt64 begin) {
  const SInt64 end = begin + 8 + static_cast<SInt64>(GetU32(r.data + begin + 4));
  return std::min(end, r.used);
}

// Gives the records of a list in the magic-0 form the magic `magic`, walking them in order.
void RestampMagic(UInt8* bytes, SInt64 size, UInt32 magic) {
  SInt64 at = 0;
  while (at + 4 <= size) {
    const UInt32 code = GetU32(bytes + at);
    if (code > kCodeMask) return;
    PutU32(bytes + at, code + magic);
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

SInt32 ClampCapacity(UInt32 rounded) {
  return rounded > static_cast<UInt32>(kMaxSize) ? static_cast<SInt32>(kMaxSize)
                                                 : static_cast<SInt32>(rounded);
}

[[noreturn]] void FailGrowth() {
  QOR_LOG_ERROR(kComponent, "Out of memory in PropertyList::__extend_used_mem_by");
  throw std::runtime_error("out-of-memory");
}

// An owned block of the rounded size of max(size, minimum); throws after logging on failure.
UInt8* AllocateBlock(SInt32 size, SInt32 minimum, SInt32* outCapacity, const char* where) {
  const SInt32 wanted = std::max(size, minimum);
  UInt32 rounded = 0;
  void* block = AllocateRounded(static_cast<UInt32>(wanted), &rounded);
  if (block == nullptr) {
    QOR_LOG_ERROR(kComponent, "Out of memory in PropertyList::%s", where);
    throw std::runtime_error("out-of-memory");
  }
  *outCapacity = ClampCapacity(rounded);
  return static_cast<UInt8*>(block);
}

// Converts a double for an integer letter of the builder without undefined behaviour.
template <typename Int>
Int SaturatingFromDouble(Float64 value) {
  if (!(value == value)) return 0;
  if (value <= static_cast<Float64>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  if (value >= static_cast<Float64>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(value);
}

}  // namespace

// ---- Layout ---------------------------------------------------------------------------------

void PropertyList::CheckLayout() {
  static_assert(std::is_standard_layout<PropertyList>::value, "PropertyList is standard-layout");
  static_assert(sizeof(bool) == sizeof(uint8_t), "mMyData is one byte");
  static_assert(offsetof(PropertyList, mMagic) == offsetof(PropertyListHead, magic),
                "magic where the C head has it");
  static_assert(offsetof(PropertyList, mData) == offsetof(PropertyListHead, data),
                "data where the C head has it");
  static_assert(offsetof(PropertyList, mMyData) == offsetof(PropertyListHead, ownsData),
                "ownership flag where the C head has it");
  static_assert(offsetof(PropertyList, mCapacity) == offsetof(PropertyListHead, capacity),
                "capacity where the C head has it");
  static_assert(offsetof(PropertyList, mDataUsed) == offsetof(PropertyListHead, dataUsed),
                "used size where the C head has it");
}

// ---- Construction ---------------------------------------------------------------------------

void PropertyList::InitEmpty() {
  mMagic = kPropertyListMagic;
  mData = nullptr;
  mMyData = true;
  mCapacity = 0;
  mDataUsed = 0;
  mGrowthMinimum = kPropertyListGrowthMinimum;
  mSuite.context = this;
  mSuite.GetData = &PropertyList::SuiteGetData;
  mSuite.GetSize = &PropertyList::SuiteGetSize;
  mSuite.SetData = &PropertyList::SuiteSetData;
  mIndexCache = nullptr;
  mCacheMark = -1;
  mOpenNodesKnown = true;
  mOpenNodes.clear();
}

PropertyList::PropertyList() { InitEmpty(); }

PropertyList::PropertyList(const PropertyList& other) {
  InitEmpty();
  mData = AllocateBlock(other.mDataUsed, kPropertyListGrowthMinimum, &mCapacity, "PropertyList");
  if (other.mDataUsed > 0) std::memcpy(mData, other.mData, static_cast<size_t>(other.mDataUsed));
  mDataUsed = other.mDataUsed;
  mMagic = other.mMagic;
  mOpenNodesKnown = other.mOpenNodesKnown;
  if (mOpenNodesKnown) mOpenNodes = other.mOpenNodes;
}

PropertyList::PropertyList(PropertyList&& other) noexcept
    : mMagic(other.mMagic),
      mData(other.mData),
      mMyData(other.mMyData),
      mCapacity(other.mCapacity),
      mDataUsed(other.mDataUsed),
      mGrowthMinimum(other.mGrowthMinimum),
      mSuite(),
      mIndexCache(other.mIndexCache),
      mCacheMark(other.mCacheMark),
      mOpenNodesKnown(other.mOpenNodesKnown),
      mOpenNodes(std::move(other.mOpenNodes)) {
  mSuite.context = this;
  mSuite.GetData = &PropertyList::SuiteGetData;
  mSuite.GetSize = &PropertyList::SuiteGetSize;
  mSuite.SetData = &PropertyList::SuiteSetData;
  other.InitEmpty();
}

PropertyList::PropertyList(const void* data, SInt32 size) {
  InitEmpty();
  mMyData = false;
  mOpenNodesKnown = false;
  if (data == nullptr || size <= 0) return;  // nothing to wrap: an empty list that is only read
  mData = static_cast<UInt8*>(const_cast<void*>(data));
  mCapacity = size;
  mDataUsed = size;
  if (size >= 4) mMagic = GetU32(mData) & ~kCodeMask;
}

PropertyList::~PropertyList() {
  FreeBlock();
  DropIndexCache();
}

void PropertyList::FreeBlock() {
  if (mMyData) std::free(mData);
  mData = nullptr;
}

void PropertyList::DropIndexCache() const {
  delete mIndexCache;
  mIndexCache = nullptr;
  mCacheMark = -1;
}

PropertyList& PropertyList::operator=(const PropertyList& other) {
  if (!mMyData) {
    QOR_ASSERT_FAILED(kComponent, "mMyData");
    return *this;
  }
  if (this == &other) return *this;
  SInt32 capacity = 0;
  UInt8* block = AllocateBlock(other.mDataUsed, mGrowthMinimum, &capacity, "operator=");
  if (other.mDataUsed > 0) std::memcpy(block, other.mData, static_cast<size_t>(other.mDataUsed));
  FreeBlock();
  mData = block;
  mCapacity = capacity;
  mDataUsed = other.mDataUsed;
  mMagic = other.mMagic;
  DropIndexCache();
  mOpenNodesKnown = other.mOpenNodesKnown;
  if (mOpenNodesKnown) mOpenNodes = other.mOpenNodes;
  return *this;
}

PropertyList& PropertyList::operator=(PropertyList&& other) {
  if (!mMyData) {
    QOR_ASSERT_FAILED(kComponent, "mMyData");
    return *this;
  }
  if (this == &other) return *this;
  if (!other.mMyData && Overlaps(other.mData, other.mDataUsed)) {
    // A view of this list's own bytes would point into the freed block: take a copy instead.
    *this = static_cast<const PropertyList&>(other);
    other.DropIndexCache();
    other.InitEmpty();
    return *this;
  }
  FreeBlock();
  DropIndexCache();
  mMagic = other.mMagic;
  mData = other.mData;
  mMyData = other.mMyData;
  mCapacity = other.mCapacity;
  mDataUsed = other.mDataUsed;
  mGrowthMinimum = other.mGrowthMinimum;
  mIndexCache = other.mIndexCache;
  mCacheMark = other.mCacheMark;
  mOpenNodesKnown = other.mOpenNodesKnown;
  mOpenNodes = std::move(other.mOpenNodes);
  other.InitEmpty();
  return *this;
}

QorError PropertyList::SetData(const void* data, SInt32 size, bool copy) {
  if (size < 4 || (data == nullptr && !copy)) {
    FreeBlock();
    mMyData = true;
    mCapacity = 0;
    mDataUsed = 0;
    mMagic = kPropertyListMagic;
    DropIndexCache();
    mOpenNodesKnown = true;
    mOpenNodes.clear();
    return kQorError_InvalidParameter;
  }
  // Bytes inside this list's own block cannot be wrapped once the block is freed: copy them.
  if (!copy && mMyData && Overlaps(data, size)) copy = true;
  if (copy) {
    const SInt32 wanted = std::max(size, mGrowthMinimum);
    UInt32 rounded = 0;
    void* block = AllocateRounded(static_cast<UInt32>(wanted), &rounded);
    if (block == nullptr) {
      QOR_LOG_ERROR(kComponent, "Out of memory in PropertyList::SetData");
      return kQorError_OutOfMemory;
    }
    if (data != nullptr) {
      std::memcpy(block, data, static_cast<size_t>(size));
    } else {
      std::memset(block, 0, static_cast<size_t>(size));
    }
    FreeBlock();
    mData = static_cast<UInt8*>(block);
    mMyData = true;
    mCapacity = ClampCapacity(rounded);
  } else {
    FreeBlock();
    mData = static_cast<UInt8*>(const_cast<void*>(data));
    mMyData = false;
    mCapacity = size;
  }
  mDataUsed = size;
  mMagic = data != nullptr ? (GetU32(mData) & ~kCodeMask) : kPropertyListMagic;
  DropIndexCache();
  mOpenNodesKnown = false;
  mOpenNodes.clear();
  return kQorError_NoError;
}

void PropertyList::Clear() {
  if (!mMyData) {
    QOR_ASSERT_FAILED(kComponent, "mMyData");
    return;
  }
  FreeBlock();
  mCapacity = 0;
  mDataUsed = 0;
  mMagic = kPropertyListMagic;
  mGrowthMinimum = kPropertyListGrowthMinimum;
  DropIndexCache();
  mOpenNodesKnown = true;
  mOpenNodes.clear();
}

void PropertyList::UpdateMagicFromData() {
  if (mDataUsed >= 4) mMagic = GetU32(mData) & ~kCodeMask;
  DropIndexCache();
  mOpenNodesKnown = false;
  mOpenNodes.clear();
}

SInt32 PropertyList::Count() const { return CountChildren(0); }

bool PropertyList::IsEmpty() const {
  const Records r{mData, mDataUsed, mMagic};
  bool found = false;
  WalkLevel(r, 0, r.used, [&found](SInt64) {
    found = true;
    return false;
  });
  return !found;
}

// ---- The C table ----------------------------------------------------------------------------

const void* PropertyList::SuiteGetData(PropertyListSuite* suite) {
  try {
    if (suite == nullptr || suite->context == nullptr) return nullptr;
    return static_cast<PropertyList*>(suite->context)->GetData();
  } catch (...) {
    return nullptr;
  }
}

SInt32 PropertyList::SuiteGetSize(PropertyListSuite* suite) {
  try {
    if (suite == nullptr || suite->context == nullptr) return 0;
    return static_cast<PropertyList*>(suite->context)->GetSize();
  } catch (...) {
    return 0;
  }
}

QorError PropertyList::SuiteSetData(PropertyListSuite* suite, const void* data, SInt32 size) {
  try {
    if (suite == nullptr || suite->context == nullptr) return kQorError_InvalidParameter;
    return static_cast<PropertyList*>(suite->context)->SetData(data, size, true);
  } catch (const std::bad_alloc&) {
    return kQorError_OutOfMemory;
  } catch (const std::runtime_error&) {
    return kQorError_OutOfMemory;
  } catch (...) {
    return kQorError_Failure;
  }
}

// ---- Reading at a pointer -------------------------------------------------------------------

bool PropertyList::TypeTest(SInt32 pointer, UInt32 code, SInt64* outValue) const {
  if (!IsPointerInData(pointer, mDataUsed)) return false;
  const Records r{mData, mDataUsed, mMagic};
  const SInt64 at = pointer;
  if (at + 8 > r.used) return false;
  SInt64 value = at;
  if (GetU32(r.data + at) == r.magic + kName) {
    value = NameEnd(r, at);
    if (value < 0) return false;
  }
  if (value + 8 > r.used) return false;
  if (GetU32(r.data + value) != r.magic + code) return false;
  if (RecordLength(r, value) == 0) return false;
  if (code == kString) {
    const SInt64 size = GetU32(r.data + value + 4);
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

bool PropertyList::GetBool(SInt32 pointer, bool* out) const {
  SInt64 value;
  if (!TypeTest(pointer, kBool, &value)) return false;
  if (out != nullptr) *out = mData[value + 4] != 0;
  return true;
}

bool PropertyList::GetString(SInt32 pointer, const char** out) const {
  SInt64 value;
  if (!TypeTest(pointer, kString, &value)) return false;
  if (out != nullptr) *out = reinterpret_cast<const char*>(mData + value + 8);
  return true;
}

bool PropertyList::GetBinary(SInt32 pointer, const void** outBytes, SInt32* outSize) const {
  SInt64 value;
  if (!TypeTest(pointer, kBinary, &value)) return false;
  if (outBytes != nullptr) *outBytes = mData + value + 8;
  if (outSize != nullptr) *outSize = static_cast<SInt32>(GetU32(mData + value + 4));
  return true;
}

bool PropertyList::GetName(SInt32 pointer, const char** outText, SInt32* outStoredSize) const {
  if (!IsPointerInData(pointer, mDataUsed)) return false;
  const Records r{mData, mDataUsed, mMagic};
  if (NameEnd(r, pointer) < 0) return false;
  if (outText != nullptr) *outText = reinterpret_cast<const char*>(mData + pointer + 8);
  if (outStoredSize != nullptr) *outStoredSize = static_cast<SInt32>(GetU32(mData + pointer + 4));
  return true;
}

SInt32 PropertyList::__skip_name(SInt32 pointer) const {
  const Records r{mData, mDataUsed, mMagic};
  const SInt64 end = NameEnd(r, pointer);
  return end >= 0 ? static_cast<SInt32>(end) : pointer;
}

SInt32 PropertyList::__next(SInt32 pointer) const {
  const Records r{mData, mDataUsed, mMagic};
  return static_cast<SInt32>(NextProperty(r, pointer));
}

SInt32 PropertyList::__get_size_for_type(UInt32 type) const { return SizeForCode(type - mMagic); }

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

SInt32 PropertyList::GetLevelEnd(SInt32 pointer) const {
  SInt32 end = mDataUsed;
  __get_level_end(pointer, &end);
  return end;
}

SInt32 PropertyList::FindNameInRange(const char* name, SInt64 start, SInt64 end) const {
  if (name == nullptr || start < 0 || start > mDataUsed) return -1;
  const Records r{mData, mDataUsed, mMagic};
  const size_t length = std::strlen(name);
  SInt64 found = -1;
  WalkLevel(r, start, end, [&](SInt64 at) {
    if (NameEnd(r, at) < 0) return true;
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
    if (count++ < index) return true;
    found = at;
    return false;
  });
  return static_cast<SInt32>(found);
}

void PropertyList::RebuildIndexCache() const {
  DropIndexCache();
  const Records r{mData, mDataUsed, mMagic};
  try {
    std::unique_ptr<IndexCache> cache(new IndexCache);
    std::vector<std::pair<SInt64, SInt64>> levels;
    levels.emplace_back(0, r.used);
    while (!levels.empty()) {
      const std::pair<SInt64, SInt64> level = levels.back();
      levels.pop_back();
      auto inserted = cache->emplace(static_cast<SInt32>(level.first), std::vector<SInt32>());
      if (!inserted.second) continue;
      std::vector<SInt32>& entries = inserted.first->second;
      WalkLevel(r, level.first, level.second, [&](SInt64 at) {
        entries.push_back(static_cast<SInt32>(at));
        const SInt64 nameEnd = NameEnd(r, at);
        const SInt64 value = nameEnd >= 0 ? nameEnd : at;
        if (value + 8 <= r.used && IsContainerCode(r.CodeAt(value)) && RecordLength(r, value) > 0) {
          levels.emplace_back(value + 8, NodeLevelEnd(r, value));
        }
        return true;
      });
    }
    mIndexCache = cache.release();
    mCacheMark = mDataUsed;
  } catch (const std::bad_alloc&) {
    // No valid cache: lookups walk.
    DropIndexCache();
  }
}

bool PropertyList::GetChildPointerWithin(SInt32 start, SInt64 levelEnd, SInt32 index,
                                         SInt32* out) const {
  if (out != nullptr) *out = -1;
  if (start < 0 || start > mDataUsed) return false;
  if (mDataUsed > kPropertyListIndexCacheThreshold) {
    if (mIndexCache == nullptr || mCacheMark < mDataUsed) RebuildIndexCache();
    if (mIndexCache != nullptr) {
      const auto entry = mIndexCache->find(start);
      if (entry != mIndexCache->end()) {
        if (index < 0 || static_cast<size_t>(index) >= entry->second.size()) return false;
        if (out != nullptr) *out = entry->second[static_cast<size_t>(index)];
        return true;
      }
    }
  } else if (mIndexCache != nullptr) {
    DropIndexCache();
  }
  if (index < 0) return false;
  const SInt64 end = levelEnd >= 0 ? levelEnd : LevelEndOf(start);
  const SInt32 found = ChildInRange(start, end, index);
  if (found < 0) return false;
  if (out != nullptr) *out = found;
  return true;
}

bool PropertyList::GetChildPointer(SInt32 start, SInt32 index, SInt32* out) const {
  return GetChildPointerWithin(start, -1, index, out);
}

SInt32 PropertyList::GetChild(SInt32 start, SInt32 index) const {
  SInt32 found = -1;
  GetChildPointer(start, index, &found);
  return found;
}

PropertyPointer PropertyList::Begin() { return PropertyPointer(0, this); }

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
  return PropertyPointer(-1, this, name);
}

const PropertyPointer PropertyList::operator[](SInt32 index) const {
  return (*const_cast<PropertyList*>(this))[index];
}

const PropertyPointer PropertyList::operator[](const char* name) const {
  return (*const_cast<PropertyList*>(this))[name];
}

// ---- Comparison and validation --------------------------------------------------------------

bool PropertyList::operator==(const PropertyList& other) const {
  if (mDataUsed == other.mDataUsed) {
    return mDataUsed == 0 || std::memcmp(mData, other.mData, static_cast<size_t>(mDataUsed)) == 0;
  }
  const PropertyList& shorter = mDataUsed < other.mDataUsed ? *this : other;
  const PropertyList& longer = mDataUsed < other.mDataUsed ? other : *this;
  if (shorter.mDataUsed > 0 &&
      std::memcmp(shorter.mData, longer.mData, static_cast<size_t>(shorter.mDataUsed)) != 0) {
    return false;
  }
  SInt64 at = shorter.mDataUsed;
  while (at < longer.mDataUsed) {
    if (at + 8 > longer.mDataUsed) return false;
    if (GetU32(longer.mData + at) != longer.mMagic + kLevelEnd) return false;
    at += 8;
  }
  return true;
}

bool PropertyList::IsValidPropertyListData(const void* data, SInt32 size, SInt32* okBytes,
                                           UTF8String* error) {
  SInt64 reached = 0;
  const char* failure = nullptr;
  if (data == nullptr || size < 4) {
    failure = "number of bytes to check is too small to do anything useful";
  } else {
    const UInt8* bytes = static_cast<const UInt8*>(data);
    const UInt32 magic = GetU32(bytes) & ~kCodeMask;
    if (magic != 0 && magic != kPropertyListMagic) {
      failure = "magic number does match any of the allowed values";
    } else {
      std::vector<SInt64> open;
      SInt64 at = 0;
      const SInt64 total = size;
      while (at < total) {
        reached = at;
        if (at + 4 > total) {
          failure = "unreasnable sizevalue fund";
          break;
        }
        const UInt32 type = GetU32(bytes + at);
        if (static_cast<SInt32>(type) < static_cast<SInt32>(magic) ||
            static_cast<SInt32>(type) >= static_cast<SInt32>(magic + kFirstRefusedCode)) {
          failure = "type value out of range";
          break;
        }
        const UInt32 code = type - magic;
        const SInt32 fixed = FixedSizeOfCode(code);
        if (fixed > 0) {
          if (at + 4 + fixed > total) {
            failure = "unreasnable sizevalue fund";
            break;
          }
          if (code == kLevelEnd) {
            if (GetU32(bytes + at + 4) == 0) {
              failure = "wrong value for reserved field in level-end hidden property";
              break;
            }
            if (open.empty()) {
              failure = "level end without begin found";
              break;
            }
            const SInt64 begin = open.back();
            open.pop_back();
            if (static_cast<SInt64>(GetU32(bytes + begin + 4)) != at - begin - 8) {
              failure = "actual size of container does not match stored size value";
              break;
            }
          }
          at += 4 + fixed;
          continue;
        }
        if (at + 8 > total) {
          failure = "unreasnable sizevalue fund";
          break;
        }
        const SInt32 stored = static_cast<SInt32>(GetU32(bytes + at + 4));
        if (stored < 0 || at + 8 + stored > total) {
          failure = "unreasnable sizevalue fund";
          break;
        }
        if (IsContainerCode(code)) {
          open.push_back(at);
          at += 8;
          continue;
        }
        if ((code == kString || code == kName) && (stored < 1 || bytes[at + 8 + stored - 1] != 0)) {
          failure = "string or name without terminating NUL found";
          break;
        }
        at += 8 + stored;
      }
      // A node still open at the end must count exactly the bytes behind its begin record.
      while (failure == nullptr && !open.empty()) {
        const SInt64 begin = open.back();
        open.pop_back();
        if (static_cast<SInt64>(GetU32(bytes + begin + 4)) != total - begin - 8) {
          reached = begin;
          failure = "actual size of container does not match stored size value";
        }
      }
    }
  }
  if (failure != nullptr) {
    if (okBytes != nullptr) *okBytes = static_cast<SInt32>(reached);
    if (error != nullptr) *error = UTF8String(failure);
    return false;
  }
  if (okBytes != nullptr) *okBytes = size;
  return true;
}

// ---- Writing --------------------------------------------------------------------------------

bool PropertyList::CheckWritable() const {
  if (mMyData) return true;
  QOR_ASSERT_FAILED(kComponent, "mMyData");
  return false;
}

bool PropertyList::Overlaps(const void* bytes, SInt64 n) const {
  if (bytes == nullptr || mData == nullptr || n <= 0 || mCapacity <= 0) return false;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t block = reinterpret_cast<uintptr_t>(mData);
  return begin < block + static_cast<uintptr_t>(mCapacity) &&
         block < begin + static_cast<uintptr_t>(n);
}

bool PropertyList::PrepareSource(const PropertyList& other, std::vector<UInt8>* scratch,
                                 const UInt8** outBytes, SInt32* outSize) const {
  const UInt8* bytes = other.mData;
  const SInt32 size = other.mDataUsed;
  if (other.mMagic == mMagic) {
    if (size > 0 && Overlaps(bytes, size)) {
      scratch->assign(bytes, bytes + size);
      bytes = scratch->data();
    }
  } else if (other.mMagic == 0 && mMagic == kPropertyListMagic) {
    // A host's or plug-in's list in the magic-0 form joins this list with this list's magic.
    if (size > 0) {
      scratch->assign(bytes, bytes + size);
      RestampMagic(scratch->data(), size, mMagic);
      bytes = scratch->data();
    }
  } else {
    return false;
  }
  *outBytes = bytes;
  *outSize = size;
  return true;
}

void PropertyList::__extend_used_mem_by(SInt32 n) {
  if (mCacheMark > mDataUsed) mCacheMark = mDataUsed;
  const SInt64 needed = static_cast<SInt64>(mDataUsed) + n;
  const SInt64 shortfall = needed - mCapacity;
  if (shortfall <= 0) return;
  if (n < 0 || needed > kMaxSize) FailGrowth();
  SInt64 wanted;
  if (mData != nullptr) {
    wanted = static_cast<SInt64>(mCapacity) + std::max<SInt64>(shortfall, mGrowthMinimum);
    // At least double, also above 1 MiB where rounding adds only a page: appends stay linear.
    wanted = std::max<SInt64>(wanted, 2 * static_cast<SInt64>(mCapacity));
  } else {
    wanted = std::max<SInt64>(n, mGrowthMinimum);
  }
  if (wanted > kMaxSize) wanted = kMaxSize;
  if (mData == nullptr) {
    UInt32 rounded = 0;
    void* block = AllocateRounded(static_cast<UInt32>(wanted), &rounded);
    if (block == nullptr) FailGrowth();
    mData = static_cast<UInt8*>(block);
    mCapacity = ClampCapacity(rounded);
    return;
  }
  // realloc keeps the used bytes (and moves large blocks without copying them).
  const UInt32 rounded = RoundedBlockSize(static_cast<UInt32>(wanted));
  void* block = rounded == 0 ? nullptr : std::realloc(mData, static_cast<size_t>(rounded));
  if (block == nullptr) FailGrowth();
  mData = static_cast<UInt8*>(block);
  mCapacity = ClampCapacity(rounded);
}

QorError PropertyList::Reserve(SInt32 n) {
  if (!CheckWritable()) return kQorError_Failure;
  if (n < 0) return kQorError_InvalidParameter;
  try {
    __extend_used_mem_by(n);
  } catch (const std::runtime_error&) {
    return kQorError_OutOfMemory;
  }
  return kQorError_NoError;
}

void PropertyList::EnsureOpenNodes() {
  if (mOpenNodesKnown) return;
  std::vector<SInt32> found;
  __get_enclosing_containers(mDataUsed, &found);
  mOpenNodes.swap(found);
  mOpenNodesKnown = true;
}

void PropertyList::AddToEnclosing(const std::vector<SInt32>& enclosing, SInt64 n,
                                  bool skipInnermost) {
  size_t count = enclosing.size();
  if (skipInnermost && count > 0) --count;
  for (size_t i = 0; i < count; ++i) {
    const SInt64 begin = enclosing[i];
    if (begin < 0 || begin + 8 > mDataUsed) continue;
    PutU32(mData + begin + 4, GetU32(mData + begin + 4) + static_cast<UInt32>(n));
  }
}

void PropertyList::__add_to_container_sizes(SInt32 offset, SInt32 n, bool closing) {
  std::vector<SInt32> enclosing;
  if (!__get_enclosing_containers(offset, &enclosing)) {
    QOR_ASSERT_FAILED(kComponent, "b");
    return;
  }
  AddToEnclosing(enclosing, n, closing);
}

UInt8* PropertyList::BeginAppend(SInt64 length) {
  if (length > kMaxSize - mDataUsed) FailGrowth();
  EnsureOpenNodes();
  __extend_used_mem_by(static_cast<SInt32>(length));
  return mData + mDataUsed;
}

void PropertyList::FinishAppend(SInt32 length, AppendKind kind) {
  AddToEnclosing(mOpenNodes, length, kind == kAppendEndNode);
  const SInt32 at = mDataUsed;
  mDataUsed += length;
  if (kind == kAppendEndNode && !mOpenNodes.empty()) mOpenNodes.pop_back();
  if (kind == kAppendBeginNode) {
    try {
      mOpenNodes.push_back(at);
    } catch (...) {
      mOpenNodesKnown = false;
      mOpenNodes.clear();
    }
  }
}

void PropertyList::AppendSized(UInt32 code, const void* bytes, SInt64 size, bool terminate) {
  std::vector<UInt8> copy;
  bytes = StabilizeBytes(bytes, size, &copy);
  const SInt64 payload = size + (terminate ? 1 : 0);
  if (payload > kMaxSize - 8) FailGrowth();
  const SInt64 length = 8 + payload;
  UInt8* at = BeginAppend(length);
  PutU32(at, mMagic + code);
  PutU32(at + 4, static_cast<UInt32>(payload));
  if (size > 0) {
    if (bytes != nullptr) {
      std::memcpy(at + 8, bytes, static_cast<size_t>(size));
    } else {
      std::memset(at + 8, 0, static_cast<size_t>(size));
    }
  }
  if (terminate) at[8 + size] = 0;
  FinishAppend(static_cast<SInt32>(length), kAppendPlain);
}

void PropertyList::AppendFixed(UInt32 code, const void* value, SInt32 size, AppendKind kind) {
  const SInt32 length = 4 + size;
  UInt8* at = BeginAppend(length);
  PutU32(at, mMagic + code);
  std::memcpy(at + 4, value, static_cast<size_t>(size));
  FinishAppend(length, kind);
}

void PropertyList::AppendNode(const UInt8* bytes, SInt32 size) {
  const SInt64 length = 16 + static_cast<SInt64>(size);
  UInt8* at = BeginAppend(length);
  PutU32(at, mMagic + kNodeBegin);
  PutU32(at + 4, static_cast<UInt32>(size));
  if (size > 0) std::memcpy(at + 8, bytes, static_cast<size_t>(size));
  PutU32(at + 8 + size, mMagic + kLevelEnd);
  PutU32(at + 12 + size, kPropertyLevelEndReserved);
  FinishAppend(static_cast<SInt32>(length), kAppendPlain);
}

const char* PropertyList::Stabilize(const char* text, std::string* store) const {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  if (!Overlaps(text, static_cast<SInt64>(length) + 1)) return text;
  store->assign(text, length);
  return store->c_str();
}

const void* PropertyList::StabilizeBytes(const void* bytes, SInt64 size,
                                         std::vector<UInt8>* store) const {
  if (bytes == nullptr || !Overlaps(bytes, size)) return bytes;
  const UInt8* from = static_cast<const UInt8*>(bytes);
  store->assign(from, from + size);
  return store->data();
}

void PropertyList::PreGrow(const char* name, SInt64 valueLength) {
  SInt64 total = valueLength;
  if (name != nullptr) total += 9 + static_cast<SInt64>(std::strlen(name));
  if (total > kMaxSize - mDataUsed) FailGrowth();
  __extend_used_mem_by(static_cast<SInt32>(total));
}

void PropertyList::WriteName(const char* name) {
  AppendSized(kName, name, static_cast<SInt64>(std::strlen(name)), true);
}

void PropertyList::WriteString(const char* text) {
  if (text == nullptr) text = "";
  AppendSized(kString, text, static_cast<SInt64>(std::strlen(text)), true);
}

void PropertyList::AddName(const char* name) {
  if (!CheckWritable()) return;
  std::string store;
  name = Stabilize(name, &store);
  WriteName(name != nullptr ? name : "");
}

void PropertyList::AddString(const char* text) {
  if (!CheckWritable()) return;
  std::string store;
  WriteString(Stabilize(text, &store));
}

void PropertyList::AddStringNamed(const char* name, const char* text) {
  if (!CheckWritable()) return;
  std::string nameStore;
  std::string textStore;
  name = Stabilize(name, &nameStore);
  text = Stabilize(text, &textStore);
  PreGrow(name, 9 + static_cast<SInt64>(text != nullptr ? std::strlen(text) : 0));
  if (name != nullptr) WriteName(name);
  WriteString(text);
}

void PropertyList::AddFixedNamed(const char* name, UInt32 code, const void* value, SInt32 size) {
  if (!CheckWritable()) return;
  std::string store;
  name = Stabilize(name, &store);
  PreGrow(name, 4 + size);
  if (name != nullptr) WriteName(name);
  AppendFixed(code, value, size, kAppendPlain);
}

void PropertyList::AddInt32(SInt32 value) { AddFixedNamed(nullptr, kSInt32, &value, 4); }
void PropertyList::AddInt32Named(const char* name, SInt32 value) {
  AddFixedNamed(name, kSInt32, &value, 4);
}
void PropertyList::AddUInt32(UInt32 value) { AddFixedNamed(nullptr, kUInt32, &value, 4); }
void PropertyList::AddUInt32Named(const char* name, UInt32 value) {
  AddFixedNamed(name, kUInt32, &value, 4);
}
void PropertyList::AddInt64(SInt64 value) { AddFixedNamed(nullptr, kSInt64, &value, 8); }
void PropertyList::AddInt64Named(const char* name, SInt64 value) {
  AddFixedNamed(name, kSInt64, &value, 8);
}
void PropertyList::AddDouble(Float64 value) { AddFixedNamed(nullptr, kFloat64, &value, 8); }
void PropertyList::AddDoubleNamed(const char* name, Float64 value) {
  AddFixedNamed(name, kFloat64, &value, 8);
}
void PropertyList::AddBool(bool value) { AddBoolNamed(nullptr, value); }
void PropertyList::AddBoolNamed(const char* name, bool value) {
  const UInt8 bytes[4] = {static_cast<UInt8>(value ? 1 : 0), 0, 0, 0};
  AddFixedNamed(name, kBool, bytes, 4);
}

void PropertyList::AddBinary(const char* name, const void* bytes, SInt32 size) {
  if (!CheckWritable()) return;
  if (size < 0) {
    QOR_ASSERT_FAILED(kComponent, "inSize >= 0");
    size = 0;
  }
  std::string store;
  name = Stabilize(name, &store);
  std::vector<UInt8> copy;
  bytes = StabilizeBytes(bytes, size, &copy);
  PreGrow(name, 8 + static_cast<SInt64>(size));
  if (name != nullptr) WriteName(name);
  AppendSized(kBinary, bytes, size, false);
}

void PropertyList::AddEmptyBinary() {
  if (!CheckWritable()) return;
  AppendSized(kBinary, nullptr, 0, false);
}

void PropertyList::BeginNode() { BeginNodeNamed(nullptr); }

void PropertyList::BeginNodeNamed(const char* name) {
  if (!CheckWritable()) return;
  std::string store;
  name = Stabilize(name, &store);
  PreGrow(name, 8);
  if (name != nullptr) WriteName(name);
  const UInt32 size = 0;
  AppendFixed(kNodeBegin, &size, 4, kAppendBeginNode);
}

void PropertyList::EndNode() {
  if (!CheckWritable()) return;
  const UInt32 reserved = kPropertyLevelEndReserved;
  AppendFixed(kLevelEnd, &reserved, 4, kAppendEndNode);
}

QorError PropertyList::AddNode(const PropertyList& other) {
  return AddNodeNamedChecked(nullptr, other) ? kQorError_NoError : kQorError_Failure;
}

QorError PropertyList::AddNodeNamed(const char* name, const PropertyList& other) {
  if (name == nullptr || name[0] == '\0') {
    return AddNodeNamedChecked(name, other) ? kQorError_NoError : kQorError_Failure;
  }
  PropertyPointer missing(-1, this, name);
  return missing.SetNodeChecked(other) ? kQorError_NoError : kQorError_Failure;
}

bool PropertyList::AddNodeNamedChecked(const char* name, const PropertyList& other) {
  if (!CheckWritable()) return false;
  std::vector<UInt8> scratch;
  const UInt8* bytes = nullptr;
  SInt32 size = 0;
  // Checked before anything is written: a name is never left without its node.
  if (!PrepareSource(other, &scratch, &bytes, &size)) return false;
  std::string store;
  name = Stabilize(name, &store);
  PreGrow(name, 16 + static_cast<SInt64>(size));
  if (name != nullptr) WriteName(name);
  AppendNode(bytes, size);
  return true;
}

void PropertyList::InsertBytes(SInt64 offset, const UInt8* bytes, SInt32 size,
                               const std::vector<SInt32>* enclosingHint) {
  const bool atEnd = offset == mDataUsed;
  std::vector<SInt32> computed;
  const std::vector<SInt32>* enclosing = enclosingHint;
  if (atEnd) {
    // The end of the data is enclosed by every open node, also by those inside a hinted node.
    EnsureOpenNodes();
    enclosing = &mOpenNodes;
  } else if (enclosing == nullptr) {
    if (!__get_enclosing_containers(static_cast<SInt32>(offset), &computed)) {
      QOR_ASSERT_FAILED(kComponent, "b");
    }
    enclosing = &computed;
  }
  if (static_cast<SInt64>(size) > kMaxSize - mDataUsed) FailGrowth();
  __extend_used_mem_by(size);
  if (mCacheMark > offset) mCacheMark = static_cast<SInt32>(offset);
  if (!atEnd) {
    std::memmove(mData + offset + size, mData + offset, static_cast<size_t>(mDataUsed - offset));
  }
  std::memcpy(mData + offset, bytes, static_cast<size_t>(size));
  AddToEnclosing(*enclosing, size, false);
  const SInt64 old = mDataUsed;
  mDataUsed += size;
  if (!atEnd) {
    mOpenNodesKnown = false;
    mOpenNodes.clear();
  } else if (mOpenNodesKnown) {
    // The new end is enclosed by the old open nodes and by the nodes left open in the bytes.
    try {
      std::vector<SInt32> inner;
      const Records appended{mData + old, size, mMagic};
      EnclosingContainers(appended, size, size, &inner);
      for (SInt32 begin : inner) mOpenNodes.push_back(static_cast<SInt32>(old + begin));
    } catch (...) {
      mOpenNodesKnown = false;
      mOpenNodes.clear();
    }
  }
}

bool PropertyList::InsertListWithHint(SInt64 offset, const PropertyList& other,
                                      const std::vector<SInt32>* enclosingHint) {
  if (!CheckWritable()) return false;
  std::vector<UInt8> scratch;
  const UInt8* bytes = nullptr;
  SInt32 size = 0;
  if (!PrepareSource(other, &scratch, &bytes, &size)) return false;
  if (offset < 0 || offset > mDataUsed) {
    QOR_ASSERT_FAILED(kComponent, "pointer >= 0 && pointer <= mDataUsed");
    return false;
  }
  if (size == 0) return true;
  InsertBytes(offset, bytes, size, enclosingHint);
  return true;
}

bool PropertyList::InsertList(SInt32 offset, const PropertyList& other) {
  return InsertListWithHint(offset, other, nullptr);
}

bool PropertyList::InsertListAt(SInt32 offset, const PropertyList& other) {
  if (offset < 0) return false;
  return InsertList(offset, other);
}

bool PropertyList::InsertListAtPointer(const PropertyPointer& pointer, const PropertyList& other) {
  if (pointer.mPointer < 0) return false;
  if (pointer.mPList != this) QOR_ASSERT_FAILED(kComponent, "inPPointer.mPList == this");
  return InsertList(pointer.mPointer, other);
}

bool PropertyList::Append(const PropertyList& other) { return InsertList(mDataUsed, other); }

void PropertyList::__resize_at(SInt32 offset, SInt32 delta) {
  // The enclosing nodes are found before any byte moves: their sizes still match the old bytes.
  std::vector<SInt32> enclosing;
  if (!__get_enclosing_containers(offset, &enclosing)) {
    QOR_ASSERT_FAILED(kComponent, "b");
    enclosing.clear();
  }
  if (mCacheMark > offset) {
    // Removing the whole tail would leave the mark equal to the new used size, and a cache that
    // still lists the removed properties would pass for valid: no cache is valid then.
    const bool removesTail = delta < 0 && static_cast<SInt64>(offset) - delta >= mDataUsed;
    mCacheMark = removesTail ? -1 : offset;
  }
  if (delta > 0) {
    __extend_used_mem_by(delta);
    std::memmove(mData + offset + delta, mData + offset, static_cast<size_t>(mDataUsed - offset));
  } else if (delta < 0) {
    const SInt64 from = static_cast<SInt64>(offset) - delta;
    std::memmove(mData + offset, mData + from, static_cast<size_t>(mDataUsed - from));
  }
  mDataUsed += delta;
  AddToEnclosing(enclosing, delta, false);
  mOpenNodesKnown = false;
  mOpenNodes.clear();
}

bool PropertyList::ReplaceNodeContent(SInt32 offset, const PropertyList& other) {
  if (!CheckWritable()) return false;
  SInt64 begin = 0;
  if (!TypeTest(offset, kNodeBegin, &begin)) return false;
  std::vector<UInt8> scratch;
  const UInt8* bytes = nullptr;
  SInt32 size = 0;
  if (!PrepareSource(other, &scratch, &bytes, &size)) return false;
  const SInt64 content = begin + 8;
  const SInt64 stored = GetU32(mData + begin + 4);
  const SInt64 delta = static_cast<SInt64>(size) - stored;
  if (delta > kMaxSize - mDataUsed) FailGrowth();
  __resize_at(static_cast<SInt32>(content), static_cast<SInt32>(delta));
  PutU32(mData + begin + 4, static_cast<UInt32>(size));
  if (size > 0) std::memcpy(mData + content, bytes, static_cast<size_t>(size));
  return true;
}

bool PropertyList::ReplaceNodeContentAt(SInt32 offset, const PropertyList& other) {
  if (offset < 0) return false;
  return ReplaceNodeContent(offset, other);
}

template <typename Value>
bool PropertyList::SetFixed(SInt32 offset, UInt32 code, Value value) {
  static_assert(sizeof(Value) == 4 || sizeof(Value) == 8, "a fixed value has 4 or 8 bytes");
  if (!CheckWritable()) return false;
  SInt64 at = 0;
  if (!TypeTest(offset, code, &at)) return false;
  std::memcpy(mData + at + 4, &value, sizeof(Value));
  return true;
}

bool PropertyList::SetInt32(SInt32 offset, SInt32 value) {
  return SetFixed(offset, kSInt32, value);
}

bool PropertyList::SetInt64(SInt32 offset, SInt64 value) {
  return SetFixed(offset, kSInt64, value);
}

bool PropertyList::SetDouble(SInt32 offset, Float64 value) {
  return SetFixed(offset, kFloat64, value);
}

bool PropertyList::SetString(SInt32 offset, const char* text) {
  if (!CheckWritable()) return false;
  SInt64 at = 0;
  if (!TypeTest(offset, kString, &at)) return false;
  if (text == nullptr) text = "";
  std::string store;
  text = Stabilize(text, &store);
  const SInt64 length = static_cast<SInt64>(std::strlen(text));
  const SInt64 stored = GetU32(mData + at + 4);
  const SInt64 delta = length + 1 - stored;
  if (length + 1 > kMaxSize - 8 || delta > kMaxSize - mDataUsed) FailGrowth();
  __resize_at(static_cast<SInt32>(at + 8), static_cast<SInt32>(delta));
  PutU32(mData + at + 4, static_cast<UInt32>(length + 1));
  std::memcpy(mData + at + 8, text, static_cast<size_t>(length));
  mData[at + 8 + length] = 0;
  return true;
}

// ---- The builder ----------------------------------------------------------------------------

class PropertyList::FormatArguments {
 public:
  virtual ~FormatArguments() = default;
  virtual const char* String() = 0;
  virtual SInt32 Int32() = 0;
  virtual SInt64 Int64() = 0;
  virtual Float64 Double() = 0;
  virtual int Bool() = 0;
};

class PropertyList::VaFormatArguments : public PropertyList::FormatArguments {
 public:
  explicit VaFormatArguments(va_list* arguments) : mArguments(arguments) {}
  const char* String() override { return va_arg(*mArguments, const char*); }
  SInt32 Int32() override { return va_arg(*mArguments, SInt32); }
  SInt64 Int64() override { return va_arg(*mArguments, SInt64); }
  Float64 Double() override { return va_arg(*mArguments, Float64); }
  int Bool() override { return va_arg(*mArguments, int); }

 private:
  va_list* mArguments;
};

// One numeric argument, converted to what the letter asks for; later letters get zeros.
class PropertyList::SingleFormatArguments : public PropertyList::FormatArguments {
 public:
  explicit SingleFormatArguments(const FormatValue& value) : mValue(value) {}
  const char* String() override {
    mUsed = true;
    return nullptr;
  }
  SInt32 Int32() override {
    if (Take()) return 0;
    return mValue.isFloat ? SaturatingFromDouble<SInt32>(mValue.real)
                          : static_cast<SInt32>(mValue.integer);
  }
  SInt64 Int64() override {
    if (Take()) return 0;
    return mValue.isFloat ? SaturatingFromDouble<SInt64>(mValue.real) : mValue.integer;
  }
  Float64 Double() override {
    if (Take()) return 0.0;
    return mValue.real;
  }
  int Bool() override {
    if (Take()) return 0;
    return mValue.isFloat ? (mValue.real != 0.0 ? 1 : 0) : (mValue.integer != 0 ? 1 : 0);
  }

 private:
  // True when the value was already taken.
  bool Take() {
    const bool used = mUsed;
    mUsed = true;
    return used;
  }

  FormatValue mValue;
  bool mUsed = false;
};

PropertyList::PropertyList(const char* format, ...) : PropertyList() {
  va_list arguments;
  va_start(arguments, format);
  VaFormatArguments source(&arguments);
  try {
    Build(format, source);
  } catch (...) {
    va_end(arguments);
    throw;
  }
  va_end(arguments);
}

void PropertyList::BuildWithValue(const char* format, const FormatValue& value) {
  SingleFormatArguments source(value);
  Build(format, source);
}

void PropertyList::Build(const char* format, FormatArguments& arguments) {
  if (format == nullptr) return;
  const size_t length = std::strlen(format);
  std::string pending;
  SInt32 depth = 0;
  size_t i = 0;
  while (i < length) {
    const unsigned char byte = static_cast<unsigned char>(format[i]);
    if (byte < 0x21 || byte > 0x7E) {
      ++i;
      continue;
    }
    if (byte != '%') {
      pending.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    ++i;
    if (!pending.empty()) {
      AddName(pending.c_str());
      pending.clear();
    }
    const char letter = i < length ? format[i] : '\0';
    switch (letter) {
      case 's':
      case 'S':
        AddString(arguments.String());
        ++i;
        break;
      case 'i':
      case 'I':
        AddInt32(arguments.Int32());
        ++i;
        break;
      case 'j':
        AddInt64(arguments.Int64());
        ++i;
        break;
      case 'd':
      case 'D':
        AddDouble(arguments.Double());
        ++i;
        break;
      case 'z':
        AddBool(arguments.Bool() != 0);
        ++i;
        break;
      case 'b':
        AddEmptyBinary();
        ++i;
        break;
      case 'B':
      case '|':
        ++i;
        break;
      case 'a':
      case 'n':
        if (!(i + 1 < length && format[i + 1] == '%' && i + 2 < length && format[i + 2] == '[')) {
          QOR_ASSERT_FAILED(kComponent, "'%' == inPFormat[i] && '[' == inPFormat[i+1]");
        }
        BeginNode();
        ++depth;
        i += 3;
        break;
      case ']':
        if (depth <= 0) QOR_ASSERT_FAILED(kComponent, "level > 0");
        EndNode();
        --depth;
        ++i;
        break;
      default:
        // The letter is read again as an ordinary byte.
        QOR_ASSERT_FAILED(kComponent, "false");
        break;
    }
  }
  while (depth > 0) {
    EndNode();
    --depth;
  }
}

}  // namespace QOR
