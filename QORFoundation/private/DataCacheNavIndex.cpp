// The navigation index of one track: appended in file order, sorted once at the end of loading.
#include "DataCacheNavIndex.h"

#include <algorithm>

namespace QOR {

void DataCacheNavIndex::Append(Float64 inTime, SInt64 inPosition) {
  if (!mEntries.empty() && !(mEntries.back().time < inTime)) mSorted = false;
  mEntries.push_back(Entry{inTime, inPosition});
}

void DataCacheNavIndex::Finish() {
  if (mSorted) return;
  // Sorted by time; of equal times the later record in the file stays, as a map assignment
  // would leave it.
  std::stable_sort(mEntries.begin(), mEntries.end(),
                   [](const Entry& a, const Entry& b) { return a.time < b.time; });
  std::vector<Entry> unique;
  unique.reserve(mEntries.size());
  for (const Entry& entry : mEntries) {
    if (!unique.empty() && unique.back().time == entry.time) {
      unique.back() = entry;
    } else {
      unique.push_back(entry);
    }
  }
  mEntries.swap(unique);
  mSorted = true;
}

size_t DataCacheNavIndex::LowerBound(Float64 inTime) const {
  const auto it = std::lower_bound(mEntries.begin(), mEntries.end(), inTime,
                                   [](const Entry& entry, Float64 t) { return entry.time < t; });
  return static_cast<size_t>(it - mEntries.begin());
}

}  // namespace QOR
