// The index cache: the pointers of every level's properties, built in one depth-first pass for
// lists of more than kPropertyListIndexCacheThreshold bytes, so that lookups by index stay constant.
#include "PropertyList.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "PropertyListRecords.h"

namespace QOR {

using namespace PropertyListFormat;

void PropertyList::DropIndexCache() const {
  delete mIndexCache;
  mIndexCache = nullptr;
  mCacheMark = -1;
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

}  // namespace QOR
