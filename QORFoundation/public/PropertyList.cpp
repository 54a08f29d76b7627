// The list object: layout, construction, whole-list operations and the C table.
#include "PropertyList.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "ByteBuffer.h"
#include "CBoundaryGuard.h"
#include "LogMessage.h"
#include "PropertyListRecords.h"

namespace QOR {

using namespace PropertyListFormat;

namespace PropertyListFormat {

// An owned block of the rounded size of max(size, minimum); throws after logging on failure.
UInt8* AllocateBlock(SInt32 size, SInt32 minimum, SInt32* outCapacity, const char* where) {
  // The minimum acts as a floor: copying an empty list with a minimum of 256 still asks for 256
  // bytes, so the result is a real block and not null.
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

}  // namespace PropertyListFormat

// ---- Layout ---------------------------------------------------------------------------------

void PropertyList::CheckLayout() {
  // offsetof is only dependable on a standard-layout type, so this check carries the ones below.
  // They sit in a member function because the fields are private, and they are evaluated at
  // compile time without any call.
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
  // Overwrites the block and cache pointers without releasing them. A caller whose list still
  // holds either must free it or hand it over first, or it leaks.
  mMagic = kPropertyListMagic;
  mData = nullptr;
  mMyData = true;
  mCapacity = 0;
  mDataUsed = 0;
  mGrowthMinimum = kPropertyListGrowthMinimum;
  // The context is this object's own address, so a table copied from another list would keep
  // answering for that list. The move constructor therefore fills its table afresh.
  mSuite.context = this;
  mSuite.GetData = &PropertyList::SuiteGetData;
  mSuite.GetSize = &PropertyList::SuiteGetSize;
  mSuite.SetData = &PropertyList::SuiteSetData;
  mIndexCache.store(nullptr, std::memory_order_relaxed);
  mCacheMark.store(-1, std::memory_order_relaxed);
  mOpenNodesKnown = true;
  mOpenNodes.clear();
}

PropertyList::PropertyList() { InitEmpty(); }

PropertyList::PropertyList(const PropertyList& other) {
  InitEmpty();
  // The block is sized from the used bytes, not from other's capacity: a list of 100 used bytes in
  // a large block is copied into one requested at 256. The index cache is not copied and stays
  // null.
  mData = AllocateBlock(other.mDataUsed, kPropertyListGrowthMinimum, &mCapacity, "PropertyList");
  if (other.mDataUsed > 0) std::memcpy(mData, other.mData, static_cast<size_t>(other.mDataUsed));
  mDataUsed = other.mDataUsed;
  mMagic = other.mMagic;
  // Open nodes are stored as offsets, not addresses, so they hold for the copied bytes too.
  mOpenNodesKnown = other.mOpenNodesKnown;
  if (mOpenNodesKnown) mOpenNodes = other.mOpenNodes;
}

// Block, index cache and open nodes change hands as they are, since their offsets fit the same
// bytes. The lock cannot be moved, so the new list gets its own.
PropertyList::PropertyList(PropertyList&& other) noexcept
    : mMagic(other.mMagic),
      mData(other.mData),
      mMyData(other.mMyData),
      mCapacity(other.mCapacity),
      mDataUsed(other.mDataUsed),
      mGrowthMinimum(other.mGrowthMinimum),
      mSuite(),
      mIndexCache(other.mIndexCache.load(std::memory_order_relaxed)),
      mCacheMark(other.mCacheMark.load(std::memory_order_relaxed)),
      mIndexCacheLock(),
      mOpenNodesKnown(other.mOpenNodesKnown),
      mOpenNodes(std::move(other.mOpenNodes)) {
  mSuite.context = this;
  mSuite.GetData = &PropertyList::SuiteGetData;
  mSuite.GetSize = &PropertyList::SuiteGetSize;
  mSuite.SetData = &PropertyList::SuiteSetData;
  // Makes the source forget the block and cache, which leaves this list as their one owner and the
  // source's destructor with nothing to free.
  other.InitEmpty();
}

PropertyList::PropertyList(const void* data, SInt32 size) {
  InitEmpty();
  // Set before the early return, so that even a wrapper around nothing refuses to be written.
  mMyData = false;
  mOpenNodesKnown = false;
  if (data == nullptr || size <= 0) return;  // nothing to wrap: an empty list that is only read
  mData = static_cast<UInt8*>(const_cast<void*>(data));
  mCapacity = size;
  mDataUsed = size;
  // The magic is what remains of the first record word without its type code. Below 4 bytes there
  // is no whole word to read, and the default from InitEmpty stays.
  if (size >= 4) mMagic = GetU32(mData) & ~kCodeMask;
}

PropertyList::~PropertyList() {
  FreeBlock();
  DropIndexCache();
}

void PropertyList::FreeBlock() {
  // Wrapped bytes belong to the caller and are only forgotten. Capacity and used size are left
  // untouched here, so each caller that keeps the list must set them itself.
  if (mMyData) std::free(mData);
  mData = nullptr;
}

PropertyList& PropertyList::operator=(const PropertyList& other) {
  if (!mMyData) {
    QOR_ASSERT_FAILED(kComponent, "mMyData");
    return *this;
  }
  if (this == &other) return *this;
  if (BlockFits(other.mDataUsed)) {
    // The block a fresh copy would get has this one's size: the bytes go into it in place (the
    // source may be a view of this very block).
    if (other.mDataUsed > 0) {
      std::memmove(mData, other.mData, static_cast<size_t>(other.mDataUsed));
    }
  } else {
    SInt32 capacity = 0;
    // Allocating and copying come before FreeBlock: if the allocation throws, the list is
    // unchanged, and other may be a view of the block about to be freed.
    UInt8* block = AllocateBlock(other.mDataUsed, mGrowthMinimum, &capacity, "operator=");
    if (other.mDataUsed > 0) std::memcpy(block, other.mData, static_cast<size_t>(other.mDataUsed));
    FreeBlock();
    mData = block;
    mCapacity = capacity;
  }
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
  // Only a wrapping source can share bytes with this list; an owning one has a block of its own.
  if (!other.mMyData && Overlaps(other.mData, other.mDataUsed)) {
    // A view of this list's own bytes would point into the freed block: take a copy instead.
    *this = static_cast<const PropertyList&>(other);
    // The cache must go first, because InitEmpty would overwrite its pointer without deleting it.
    other.DropIndexCache();
    other.InitEmpty();
    return *this;
  }
  FreeBlock();
  DropIndexCache();
  mMagic = other.mMagic;
  mData = other.mData;
  // Ownership travels with the block: after moving from a wrapper this list is a wrapper too and
  // refuses writers, whereas copy assignment leaves it owned.
  mMyData = other.mMyData;
  mCapacity = other.mCapacity;
  mDataUsed = other.mDataUsed;
  mGrowthMinimum = other.mGrowthMinimum;
  mIndexCache.store(other.mIndexCache.load(std::memory_order_relaxed), std::memory_order_relaxed);
  mCacheMark.store(other.mCacheMark.load(std::memory_order_relaxed), std::memory_order_relaxed);
  mOpenNodesKnown = other.mOpenNodesKnown;
  mOpenNodes = std::move(other.mOpenNodes);
  // mSuite is not assigned above, as its context already names this object.
  other.InitEmpty();
  return *this;
}

QorError PropertyList::SetData(const void* data, SInt32 size, bool copy) {
  if (size < 4 || (data == nullptr && !copy)) {
    // Must run while mMyData still tells the truth. With the flag set to true first, a wrapping
    // list would free the caller's bytes.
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
  if (copy && mMyData && BlockFits(size)) {
    // A block of the size a fresh one would get: the bytes go into it in place.
    if (data != nullptr) {
      std::memmove(mData, data, static_cast<size_t>(size));
    } else {
      std::memset(mData, 0, static_cast<size_t>(size));
    }
  } else if (copy) {
    const SInt32 wanted = std::max(size, mGrowthMinimum);
    UInt32 rounded = 0;
    void* block = AllocateRounded(static_cast<UInt32>(wanted), &rounded);
    if (block == nullptr) {
      QOR_LOG_ERROR(kComponent, "Out of memory in PropertyList::SetData");
      // Nothing has been released yet, so the old content survives the failure.
      return kQorError_OutOfMemory;
    }
    if (data != nullptr) {
      std::memcpy(block, data, static_cast<size_t>(size));
    } else {
      std::memset(block, 0, static_cast<size_t>(size));
    }
    // Only now may the old block go, since data could point into it until the copy above was done.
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
  // Read from mData, not data, whose bytes may have been freed or moved over by now. A zero-filled
  // block would give a magic of 0, so it gets the default until UpdateMagicFromData is called.
  mMagic = data != nullptr ? (GetU32(mData) & ~kCodeMask) : kPropertyListMagic;
  DropIndexCache();
  // The new bytes may end inside unclosed nodes, which nobody has looked for yet.
  mOpenNodesKnown = false;
  mOpenNodes.clear();
  return kQorError_NoError;
}

bool PropertyList::BlockFits(SInt32 size) const {
  if (!mMyData || mData == nullptr || size < 0) return false;
  // The same rounding as a fresh allocation: with a minimum of 256, sizes 10 and 200 both ask for
  // 256 and share a block. The test is for equality, so a larger block does not fit either, and a
  // list that shrinks gives its big block back.
  const UInt32 rounded = RoundedBlockSize(static_cast<UInt32>(std::max(size, mGrowthMinimum)));
  return rounded != 0 && mCapacity == ClampCapacity(rounded);
}

void PropertyList::ClearKeepingBlock() {
  if (!mMyData) {
    QOR_ASSERT_FAILED(kComponent, "mMyData");
    return;
  }
  mDataUsed = 0;
  mMagic = kPropertyListMagic;
  mGrowthMinimum = kPropertyListGrowthMinimum;
  DropIndexCache();
  mOpenNodesKnown = true;
  mOpenNodes.clear();
}

void PropertyList::Clear() {
  if (!mMyData) {
    QOR_ASSERT_FAILED(kComponent, "mMyData");
    return;
  }
  FreeBlock();
  // Capacity has to fall with the block, or it would promise room behind a null mData.
  mCapacity = 0;
  ClearKeepingBlock();
}

void PropertyList::UpdateMagicFromData() {
  // With fewer than 4 used bytes the earlier magic is kept. The cache and open nodes are dropped
  // either way, as they describe the bytes before filling.
  if (mDataUsed >= 4) mMagic = GetU32(mData) & ~kCodeMask;
  DropIndexCache();
  mOpenNodesKnown = false;
  mOpenNodes.clear();
}

SInt32 PropertyList::Count() const { return CountChildren(0); }

bool PropertyList::IsEmpty() const {
  const Records r{mData, mDataUsed, mMagic};
  bool found = false;
  // Returning false ends the walk at the first property, so this need not visit the whole level as
  // Count does. Used bytes that hold no property still count as empty.
  WalkLevel(r, 0, r.used, [&found](SInt64) {
    found = true;
    return false;
  });
  return !found;
}

// ---- The C table ----------------------------------------------------------------------------

namespace {

// Set only by tests, which make it throw to drive the guard.
std::atomic<void (*)()> gSuiteProbe{nullptr};

void RunSuiteProbe() {
  // Loaded once, so the null test and the call see the same pointer even if another thread changes
  // the probe in between.
  void (*probe)() = gSuiteProbe.load(std::memory_order_acquire);
  if (probe != nullptr) probe();
}

}  // namespace

void PropertyList::SetSuiteProbeForTesting(void (*probe)()) {
  gSuiteProbe.store(probe, std::memory_order_release);
}

const void* PropertyList::SuiteGetData(PropertyListSuite* suite) {
  return GuardCBoundary<const void*>(
      kComponent, "exception caught in PropertyListSuite::GetData", nullptr, nullptr,
      [suite]() -> const void* {
        RunSuiteProbe();
        if (suite == nullptr || suite->context == nullptr) return nullptr;
        // The caller borrows the list's own bytes; they last only until the list is changed or
        // destroyed.
        return static_cast<PropertyList*>(suite->context)->GetData();
      });
}

SInt32 PropertyList::SuiteGetSize(PropertyListSuite* suite) {
  return GuardCBoundary<SInt32>(kComponent, "exception caught in PropertyListSuite::GetSize", 0, 0,
                                [suite]() -> SInt32 {
                                  RunSuiteProbe();
                                  // An empty list also answers 0, so the size alone does not
                                  // reveal a missing context.
                                  if (suite == nullptr || suite->context == nullptr) return 0;
                                  return static_cast<PropertyList*>(suite->context)->GetSize();
                                });
}

QorError PropertyList::SuiteSetData(PropertyListSuite* suite, const void* data, SInt32 size) {
  return static_cast<QorError>(GuardQorError(
      kComponent, "exception caught in PropertyListSuite::SetData",
      [&]() -> QorError {
        RunSuiteProbe();
        if (suite == nullptr || suite->context == nullptr) return kQorError_InvalidParameter;
        // Always copies, so the caller may release data after the call. Null data with a size of
        // at least 4 gives that many zero bytes.
        return static_cast<PropertyList*>(suite->context)->SetData(data, size, true);
      },
      kQorError_Failure));
}

}  // namespace QOR
