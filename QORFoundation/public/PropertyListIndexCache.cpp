// The index cache: the pointers of every level's properties, built in one depth-first pass for
// lists of more than kPropertyListIndexCacheThreshold bytes, so lookups by index stay constant.
#include "PropertyList.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "PropertyListRecords.h"

namespace QOR {

using namespace PropertyListFormat;

// Readers of one list may run on several threads at once, and lookups by index on a const list
// build the cache: building and dropping happen under mIndexCacheLock, and the mark publishes the
// cache (stored after it, with release; read first, with acquire). A stale cache (mark below the
// used size) is never used by a reader, so the thread that rebuilds it may free it. Writers hold
// the only reference to the list and change the mark and the cache without the lock.

void PropertyList::DropIndexCache() const {
  mCacheMark.store(-1, std::memory_order_release);
  delete mIndexCache.exchange(nullptr, std::memory_order_acq_rel);
}

void PropertyList::LowerCacheMark(SInt64 offset) {
  const SInt32 mark = mCacheMark.load(std::memory_order_relaxed);
  if (mark > offset) mCacheMark.store(static_cast<SInt32>(offset), std::memory_order_relaxed);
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
    mIndexCache.store(cache.release(), std::memory_order_release);
    mCacheMark.store(mDataUsed, std::memory_order_release);
  } catch (const std::bad_alloc&) {
    // No valid cache: lookups walk.
    DropIndexCache();
  }
}

const PropertyList::IndexCache* PropertyList::BuildOrDropIndexCache() const {
  const std::lock_guard<std::mutex> hold(mIndexCacheLock);
  if (mDataUsed <= kPropertyListIndexCacheThreshold) {
    if (mIndexCache.load(std::memory_order_acquire) != nullptr) DropIndexCache();
    return nullptr;
  }
  // Another reader may have built it while this one waited.
  if (mCacheMark.load(std::memory_order_acquire) < mDataUsed) RebuildIndexCache();
  return mIndexCache.load(std::memory_order_acquire);
}

inline const PropertyList::IndexCache* PropertyList::CurrentIndexCache() const {
  if (mDataUsed > kPropertyListIndexCacheThreshold) {
    if (mCacheMark.load(std::memory_order_acquire) >= mDataUsed) {
      return mIndexCache.load(std::memory_order_acquire);
    }
  } else if (mIndexCache.load(std::memory_order_acquire) == nullptr) {
    return nullptr;
  }
  return BuildOrDropIndexCache();
}

bool PropertyList::GetChildPointerWithin(SInt32 start, SInt64 levelEnd, SInt32 index,
                                         SInt32* out) const {
  if (out != nullptr) *out = -1;
  if (start < 0 || start > mDataUsed) return false;
  const IndexCache* cache = CurrentIndexCache();
  if (cache != nullptr) {
    const auto entry = cache->find(start);
    if (entry != cache->end()) {
      if (index < 0 || static_cast<size_t>(index) >= entry->second.size()) return false;
      if (out != nullptr) *out = entry->second[static_cast<size_t>(index)];
      return true;
    }
  }
  if (index < 0) return false;
  const SInt64 end = levelEnd >= 0 ? levelEnd : LevelEndOf(start);
  const SInt32 found = ChildInRange(start, end, index);
  if (found < 0) return false;
  if (out != nullptr) *out = found;
  return true;
}

}  // namespace QOR
