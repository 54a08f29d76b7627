/*
 * Takes a sorted snapshot of a folder from ListFolder and steps through it. An empty current path
 * is the single sign for both an unreadable folder and the end of the walk, and the queries test
 * it first.
 */
#include "FileIterator.h"

#include "FileStream.h"
#include "Paths.h"
#include "PlatformFiles.h"

namespace QOR {

FileIterator::FileIterator(const UTF8String& folder) : mData(std::make_shared<FileIteratorData>()) {
  mData->folder = folder;
  if (!EndsWithPathSeparator(mData->folder)) AppendPathSeparator(mData->folder);
  std::vector<UTF8String> paths;
  // A folder that cannot be read simply has no entries; the iterator reports nothing.
  if (!folder.empty() && FileStream::IsFolder(folder.c_str()) &&
      ListFolder(mData->folder.c_str(), paths, false)) {
    mData->paths.swap(paths);
  }
  // Moves onto the first entry, so a new iterator can be used before any increment.
  ++*this;
}

UTF8String FileIterator::GetPath() const { return mData->current; }

FileIterator& FileIterator::operator++() {
  // Cleared first, so stepping past the last path makes the iterator invalid and further steps
  // change nothing.
  mData->current.clear();
  if (mData->next < mData->paths.size()) {
    mData->current = mData->paths[mData->next];
    ++mData->next;
  }
  return *this;
}

bool FileIterator::IsFolder() const {
  return !mData->current.empty() && FileStream::IsFolder(mData->current.c_str());
}

bool FileIterator::IsLink() const {
  return !mData->current.empty() && Platform::IsLink(mData->current.c_str());
}

bool FileIterator::IsValid() const { return !mData->current.empty(); }

}  // namespace QOR
