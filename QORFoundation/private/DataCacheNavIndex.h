// QOR::DataCacheNavIndex: the navigation index of one track of a loaded data cache.
#pragma once

#include <cstddef>
#include <vector>

#include "QORBasicTypes.h"

namespace QOR {

// The navigation index of one track: record times (seconds, as stored) with the data position of
// each, sorted by time; of records with equal times the later one in the file is kept.
class DataCacheNavIndex {
 public:
  struct Entry {
    Float64 time;
    SInt64 position;
  };

  void Clear() {
    mEntries.clear();
    mSorted = true;
  }
  // In file order; Finish sorts when needed.
  void Append(Float64 inTime, SInt64 inPosition);
  void Finish();
  bool empty() const { return mEntries.empty(); }
  size_t size() const { return mEntries.size(); }
  const Entry& operator[](size_t inIndex) const { return mEntries[inIndex]; }
  const Entry& front() const { return mEntries.front(); }
  const Entry& back() const { return mEntries.back(); }
  // The index of the first entry whose time is inTime or more; size() when there is none.
  size_t LowerBound(Float64 inTime) const;

 private:
  std::vector<Entry> mEntries;
  bool mSorted = true;
};

}  // namespace QOR
