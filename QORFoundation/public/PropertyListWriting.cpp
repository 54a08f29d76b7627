// Writing a property list: appends, node insertion and in-place changes, with every enclosing
// node's size kept current.
#include "PropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteBuffer.h"
#include "LogMessage.h"
#include "PropertyListRecords.h"
#include "PropertyPointer.h"

namespace QOR {

using namespace PropertyListFormat;

namespace PropertyListFormat {

[[noreturn]] void FailGrowth() {
  QOR_LOG_ERROR(kComponent, "Out of memory in PropertyList::__extend_used_mem_by");
  throw std::runtime_error("out-of-memory");
}

}  // namespace PropertyListFormat

// ---- Writing --------------------------------------------------------------------------------

bool PropertyList::CheckWritable() const {
  // The adders and setters ask this before they change anything, so a list that does not own its
  // bytes stays as it was.
  if (mMyData) return true;
  QOR_ASSERT_FAILED(kComponent, "mMyData");
  return false;
}

// Tests two half-open ranges against the whole capacity, not only the used bytes. With a block at
// 1000 of capacity 64, eight bytes at 1060 overlap, as 1060 < 1064 and 1000 < 1068.
bool PropertyList::Overlaps(const void* bytes, SInt64 n) const {
  if (bytes == nullptr || mData == nullptr || n <= 0 || mCapacity <= 0) return false;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t block = reinterpret_cast<uintptr_t>(mData);
  return begin < block + static_cast<uintptr_t>(mCapacity) &&
         block < begin + static_cast<uintptr_t>(n);
}

// Gives the other list's bytes in this list's magic, or false for a pair of magics that cannot be
// joined. outBytes may point into scratch, so scratch must live until the bytes have been written.
bool PropertyList::PrepareSource(const PropertyList& other, std::vector<UInt8>* scratch,
                                 const UInt8** outBytes, SInt32* outSize) const {
  const UInt8* bytes = other.mData;
  const SInt32 size = other.mDataUsed;
  if (other.mMagic == mMagic) {
    // A list can be added to itself. Growing may then move the block and inserting may shift it,
    // so the bytes are copied first.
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

// Makes room for n more bytes without changing mDataUsed; the callers raise that once the bytes
// are in place.
void PropertyList::__extend_used_mem_by(SInt32 n) {
  // A mark no higher than the old used size makes the index cache stale as soon as the used size
  // rises.
  LowerCacheMark(mDataUsed);
  const SInt64 needed = static_cast<SInt64>(mDataUsed) + n;
  const SInt64 shortfall = needed - mCapacity;
  if (shortfall <= 0) return;
  if (n < 0 || needed > kMaxSize) FailGrowth();
  SInt64 wanted;
  if (mData != nullptr) {
    // With capacity 100, 90 bytes used and 500 to add, the shortfall is 490. The block then grows
    // to at least 590, since doubling would give only 200.
    wanted = static_cast<SInt64>(mCapacity) + std::max<SInt64>(shortfall, mGrowthMinimum);
    // At least double, also above 1 MiB where rounding adds only a page: appends stay linear.
    wanted = std::max<SInt64>(wanted, 2 * static_cast<SInt64>(mCapacity));
  } else {
    wanted = std::max<SInt64>(n, mGrowthMinimum);
  }
  // Cutting back is enough, because the needed size was found to be within the limit above.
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
  // On failure realloc leaves the old block valid. mData is replaced only after this test, so the
  // list keeps its content when the exception leaves.
  if (block == nullptr) FailGrowth();
  mData = static_cast<UInt8*>(block);
  mCapacity = ClampCapacity(rounded);
}

// Turns the exception of FailGrowth into an error code. The used size stays the same, so a failed
// call loses nothing.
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

// mOpenNodes lists the begin offsets of the nodes around the end of the data, outermost first.
// Keeping it spares each append a walk from the start. It must be found before the used size
// changes, and the swap comes last so that an exception leaves the old state.
void PropertyList::EnsureOpenNodes() {
  if (mOpenNodesKnown) return;
  std::vector<SInt32> found;
  __get_enclosing_containers(mDataUsed, &found);
  mOpenNodes.swap(found);
  mOpenNodesKnown = true;
}

// skipInnermost serves a level end: its 8 bytes count in the outer nodes but not in the node it
// closes.
void PropertyList::AddToEnclosing(const std::vector<SInt32>& enclosing, SInt64 n,
                                  bool skipInnermost) {
  size_t count = enclosing.size();
  if (skipInnermost && count > 0) --count;
  for (size_t i = 0; i < count; ++i) {
    const SInt64 begin = enclosing[i];
    if (begin < 0 || begin + 8 > mDataUsed) continue;
    // A negative n becomes a large unsigned number and the sum wraps, which subtracts: size 20
    // with n = -8 gives 12.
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

// Returns the place to write, which holds until the block grows again. The used size moves only in
// FinishAppend, so the new bytes are no part of the list until then.
UInt8* PropertyList::BeginAppend(SInt64 length) {
  if (length > kMaxSize - mDataUsed) FailGrowth();
  EnsureOpenNodes();
  __extend_used_mem_by(static_cast<SInt32>(length));
  return mData + mDataUsed;
}

// The sizes are raised before mOpenNodes changes: a node being closed must still be in the list to
// be skipped, and a new node must not count its own begin record. Begin, integer and end on an
// empty list give node sizes 0, 8 and 8, with 24 bytes used.
void PropertyList::FinishAppend(SInt32 length, AppendKind kind) {
  AddToEnclosing(mOpenNodes, length, kind == kAppendEndNode);
  const SInt32 at = mDataUsed;
  mDataUsed += length;
  if (kind == kAppendEndNode && !mOpenNodes.empty()) mOpenNodes.pop_back();
  if (kind == kAppendBeginNode) {
    // The bytes are already part of the list here. If the offset cannot be remembered, the list of
    // open nodes is forgotten and the next append walks to find it, so the append still succeeds.
    try {
      mOpenNodes.push_back(at);
    } catch (...) {
      mOpenNodesKnown = false;
      mOpenNodes.clear();
    }
  }
}

// The size word counts the NUL when terminate is set: the name "ID" has payload 3 and takes 11
// bytes. Null bytes with a size above 0 are written as zeros.
void PropertyList::AppendSized(UInt32 code, const void* bytes, SInt64 size, bool terminate) {
  std::vector<UInt8> copy;
  // Must come before BeginAppend, which may free the block that the bytes lie in.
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

// Writes a closed node in one step. For 8 bytes of content the record takes 24 and its size word
// says 8. The open nodes around it grow by all 24, and the list of open nodes stays as it is,
// hence the plain kind.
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

// Text taken from this list, for example by GetString, would dangle once the block grows. Such
// text is copied to store, which must outlive the use of the result; other text is passed through.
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

// Makes room for name and value together, so running out of memory shows before the name is
// written and no name is left without its value. The 9 is the name's 8-byte head and its NUL: "ID"
// with a 32-bit integer needs 9 + 2 + 8 = 19 bytes.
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
  // A null text is stored as an empty string, with a payload of just the NUL.
  if (text == nullptr) text = "";
  AppendSized(kString, text, static_cast<SInt64>(std::strlen(text)), true);
}

void PropertyList::AddName(const char* name) {
  if (!CheckWritable()) return;
  std::string store;
  name = Stabilize(name, &store);
  // A null name is written here as an empty one. In the named adders null means that no name is
  // written.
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
  // Both texts must be settled before PreGrow, since either may lie in the block that it moves.
  name = Stabilize(name, &nameStore);
  text = Stabilize(text, &textStore);
  PreGrow(name, 9 + static_cast<SInt64>(text != nullptr ? std::strlen(text) : 0));
  if (name != nullptr) WriteName(name);
  WriteString(text);
}

// The adders of numbers and bools all end here. size must be the length that code implies, or a
// reader would step to the wrong place for the next record.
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
  // The value fills four bytes with the flag in the first, where GetBool looks for it.
  const UInt8 bytes[4] = {static_cast<UInt8>(value ? 1 : 0), 0, 0, 0};
  AddFixedNamed(name, kBool, bytes, 4);
}

void PropertyList::AddBinary(const char* name, const void* bytes, SInt32 size) {
  if (!CheckWritable()) return;
  if (size < 0) {
    QOR_ASSERT_FAILED(kComponent, "inSize >= 0");
    // After the message a negative size counts as zero, so an empty binary is still written and
    // the name keeps a value.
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

// The node starts with size 0, and FinishAppend raises that with each later append until EndNode.
// A null name gives a node without a name.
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
  // A pointer of -1 with a name has the form that operator[] gives for a name it cannot find. No
  // lookup is made here first.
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
  // The name is settled only now but still before PreGrow, the first step that can move the block.
  std::string store;
  name = Stabilize(name, &store);
  PreGrow(name, 16 + static_cast<SInt64>(size));
  if (name != nullptr) WriteName(name);
  AppendNode(bytes, size);
  return true;
}

// Opens a gap at offset, copies the bytes in and raises the size of each node around it. An offset
// on a node's level end lies inside that node, so the bytes become its last content. size must be
// above 0, which InsertListWithHint ensures.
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
    // The walk relies on the stored sizes, so it has to run before the bytes move.
    if (!__get_enclosing_containers(static_cast<SInt32>(offset), &computed)) {
      QOR_ASSERT_FAILED(kComponent, "b");
    }
    enclosing = &computed;
  }
  if (static_cast<SInt64>(size) > kMaxSize - mDataUsed) FailGrowth();
  __extend_used_mem_by(size);
  // The properties behind offset move, so offsets cached for them no longer hold.
  LowerCacheMark(offset);
  if (!atEnd) {
    std::memmove(mData + offset + size, mData + offset, static_cast<size_t>(mDataUsed - offset));
  }
  std::memcpy(mData + offset, bytes, static_cast<size_t>(size));
  // The enclosing nodes begin before offset, so the shift has not moved their size words.
  AddToEnclosing(*enclosing, size, false);
  const SInt64 old = mDataUsed;
  mDataUsed += size;
  if (!atEnd) {
    // An insertion in the middle can change which nodes reach the end. The next append finds them
    // anew.
    mOpenNodesKnown = false;
    mOpenNodes.clear();
  } else if (mOpenNodesKnown) {
    // The new end is enclosed by the old open nodes and by the nodes left open in the bytes.
    try {
      std::vector<SInt32> inner;
      // The new bytes are walked as a list of their own, up to their end, which yields the nodes
      // still open in them. Their offsets are relative: a node open at 0 in bytes appended at 40
      // is remembered as 40.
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
  // The magic is checked before the offset, so a list that cannot be joined is refused even when
  // it is empty.
  if (!PrepareSource(other, &scratch, &bytes, &size)) return false;
  if (offset < 0 || offset > mDataUsed) {
    QOR_ASSERT_FAILED(kComponent, "pointer >= 0 && pointer <= mDataUsed");
    return false;
  }
  // An empty list succeeds at any valid offset and changes nothing.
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

// Bytes added at the end become content of the innermost node still open. A list may be appended
// to itself, as PrepareSource copies it first.
bool PropertyList::Append(const PropertyList& other) { return InsertList(mDataUsed, other); }

// Widens or narrows the data at offset and corrects the sizes of the nodes around it. It does not
// fill a gap it opens, and it leaves the size word of a string at offset - 8 alone: the caller
// writes both.
void PropertyList::__resize_at(SInt32 offset, SInt32 delta) {
  // The enclosing nodes are found before any byte moves: their sizes still match the old bytes.
  std::vector<SInt32> enclosing;
  if (!__get_enclosing_containers(offset, &enclosing)) {
    QOR_ASSERT_FAILED(kComponent, "b");
    enclosing.clear();
  }
  // Removing the whole tail would leave the mark equal to the new used size, and a cache that
  // still lists the removed properties would pass for valid: no cache is valid then.
  const bool removesTail = delta < 0 && static_cast<SInt64>(offset) - delta >= mDataUsed;
  if (mCacheMark.load(std::memory_order_relaxed) > offset) {
    LowerCacheMark(removesTail ? -1 : offset);
  }
  if (delta > 0) {
    __extend_used_mem_by(delta);
    std::memmove(mData + offset + delta, mData + offset, static_cast<size_t>(mDataUsed - offset));
  } else if (delta < 0) {
    // With offset 30 and delta -4, the bytes from 34 onward move down to 30 and overwrite the four
    // removed ones.
    const SInt64 from = static_cast<SInt64>(offset) - delta;
    std::memmove(mData + offset, mData + from, static_cast<size_t>(mDataUsed - from));
  }
  mDataUsed += delta;
  AddToEnclosing(enclosing, delta, false);
  // The used size and the offsets behind the change have moved, so the remembered open nodes may
  // no longer fit.
  mOpenNodesKnown = false;
  mOpenNodes.clear();
}

// Only the content changes; the name, the begin record and the level end stay. The source is
// prepared before the resize because it may be this same list. With 8 bytes stored and 20 new
// ones, delta is 12 and the nodes further out grow by 12 as well.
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
  // Checked before the cast below, as a delta beyond SInt32 would be cut.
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

// Overwrites the value where it stands. The length stays the same, so no node size, cached offset
// or open node is affected. The code must match exactly: SetInt32 on an unsigned record returns
// false.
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

// Changes the text in place and moves what follows. Going from "ab" with stored size 3 to "abcde"
// with 6 gives a delta of 3, which the enclosing nodes also receive.
bool PropertyList::SetString(SInt32 offset, const char* text) {
  if (!CheckWritable()) return false;
  SInt64 at = 0;
  if (!TypeTest(offset, kString, &at)) return false;
  if (text == nullptr) text = "";
  std::string store;
  // The new text may be part of this list, even of the string being replaced, so it is copied
  // before any byte moves.
  text = Stabilize(text, &store);
  const SInt64 length = static_cast<SInt64>(std::strlen(text));
  const SInt64 stored = GetU32(mData + at + 4);
  const SInt64 delta = length + 1 - stored;
  if (length + 1 > kMaxSize - 8 || delta > kMaxSize - mDataUsed) FailGrowth();
  __resize_at(static_cast<SInt32>(at + 8), static_cast<SInt32>(delta));
  // __resize_at corrects only nodes, so the string's own size word is written here, with the NUL
  // counted.
  PutU32(mData + at + 4, static_cast<UInt32>(length + 1));
  std::memcpy(mData + at + 8, text, static_cast<size_t>(length));
  mData[at + 8 + length] = 0;
  return true;
}

}  // namespace QOR
