// QOR::FileIterator: walks the entries of one folder in the QOR::UTF8String order (shorter names
// first), skipping names that begin with "." and names that are not valid UTF-8. The folder is
// read once, when the iterator is made; copies share the same walk. IsFolder follows links, so a
// walk that descends into folders asks IsLink first and never enters a linked folder.
#pragma once

#include <memory>
#include <vector>

#include "UTF8String.h"

namespace QOR {

struct FileIteratorData {
  UTF8String folder;               // with a trailing "/"
  std::vector<UTF8String> paths;   // the sorted full paths
  size_t next = 0;                 // index of the entry after the current one
  UTF8String current;              // the current entry's full path; empty when there is none
};

class FileIterator {
 public:
  explicit FileIterator(const UTF8String& folder);

  UTF8String GetPath() const;
  FileIterator& operator++();
  bool IsFolder() const;
  // The current entry is itself a symbolic link (whatever it points to, if anything).
  bool IsLink() const;
  bool IsValid() const;

 private:
  std::shared_ptr<FileIteratorData> mData;
};

}  // namespace QOR
