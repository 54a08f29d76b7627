#include "OwnedFolder.h"

#include <string>
#include <vector>

#include "FileStream.h"
#include "Log.h"
#include "Paths.h"
#include "PlatformFiles.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORFoundation";
constexpr const char* kFolderExtension = "work";
constexpr UInt32 kFolderMode = 0700;
// A folder reclaimed between its making and its locking is made anew under another name.
constexpr int kCreateAttempts = 4;

std::string Child(const UTF8String& inFolder, const std::string& inName) {
  UTF8String path = inFolder;
  AppendPathSeparator(path);
  return std::string(path.c_str()) + inName;
}

// Takes the lock of the folder's lock file: the descriptor, or -1 when it is held or missing.
int TakeLock(const UTF8String& inFolder, bool inCreate) {
  const std::string lock = Child(inFolder, OwnedFolder::kLockFileName);
  UInt32 error = 0;
  return Platform::OpenFile(
      lock.c_str(), false, true,
      inCreate ? Platform::OpenDisposition::kOpenAlways : Platform::OpenDisposition::kOpenExisting,
      &error);
}

// Removes the files of a folder whose lock inLock holds, the lock file last, then the folder,
// then releases the lock.
void RemoveLockedFolder(const UTF8String& inFolder, int inLock) {
  std::vector<std::string> names;
  Platform::ReadFolderNames(inFolder.c_str(), names, nullptr);
  for (const std::string& name : names) {
    if (name == OwnedFolder::kLockFileName) continue;
    const std::string path = Child(inFolder, name);
    if (FileStream::Delete(path.c_str()) != kQorError_NoError) {
      QOR_LOG_ERROR(kComponent, "could not delete %s", path.c_str());
    }
  }
  FileStream::Delete(Child(inFolder, OwnedFolder::kLockFileName).c_str());
  int error = 0;
  if (!Platform::RemoveFolder(inFolder.c_str(), &error)) {
    QOR_LOG_ERROR(kComponent, "could not remove the folder %s: %s", inFolder.c_str(),
                  Platform::ErrnoText(error).c_str());
  }
  Platform::CloseFile(inLock, nullptr);
}

bool EndsWith(const std::string& inText, const std::string& inEnd) {
  return inText.size() >= inEnd.size() &&
         inText.compare(inText.size() - inEnd.size(), inEnd.size(), inEnd) == 0;
}

}  // namespace

OwnedFolder::~OwnedFolder() {
  if (mLock >= 0) RemoveLockedFolder(mPath, mLock);
}

QorError OwnedFolder::Create(const UTF8String& inParent, const char* inPrefix) {
  if (mLock >= 0) return kQorError_InvalidParameter;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    UTF8String candidate;
    if (MakeUniqueFilePath(inParent, UTF8String(kFolderExtension), UTF8String(inPrefix),
                           candidate) != kQorError_NoError) {
      QOR_LOG_ERROR(kComponent, "no work folder can be named in %s",
                    inParent.empty() ? "the temporary folder" : inParent.c_str());
      return kQorError_Failure;
    }
    int error = 0;
    if (!Platform::MakeFolder(candidate.c_str(), kFolderMode, &error)) {
      QOR_LOG_ERROR(kComponent, "could not make the work folder %s: %s", candidate.c_str(),
                    Platform::ErrnoText(error).c_str());
      return kQorError_Failure;
    }
    const int lock = TakeLock(candidate, true);
    if (lock < 0) {
      // Another job reclaimed the folder before its lock was taken; it removes it.
      Platform::RemoveFolder(candidate.c_str(), nullptr);
      continue;
    }
    mPath = candidate;
    mLock = lock;
    return kQorError_NoError;
  }
  QOR_LOG_ERROR(kComponent, "could not lock a work folder in %s", inParent.c_str());
  return kQorError_Failure;
}

SInt32 OwnedFolder::ReclaimAbandoned(const UTF8String& inParent, const char* inPrefix) {
  std::vector<std::string> names;
  if (!Platform::ReadFolderNames(inParent.c_str(), names, nullptr)) return 0;
  const std::string start = std::string(inPrefix) + "_";
  const std::string end = std::string(".") + kFolderExtension;
  SInt32 reclaimed = 0;
  for (const std::string& name : names) {
    if (name.compare(0, start.size(), start) != 0 || !EndsWith(name, end)) continue;
    const UTF8String folder(Child(inParent, name));
    if (Platform::GetPathKind(folder.c_str(), false) != Platform::PathKind::kFolder) continue;
    // Held: a live job's. Missing: a folder being made (or not one of ours).
    const int lock = TakeLock(folder, false);
    if (lock < 0) continue;
    QOR_LOG_INFO(kComponent, "reclaiming the files of an ended job in %s", folder.c_str());
    RemoveLockedFolder(folder, lock);
    ++reclaimed;
  }
  return reclaimed;
}

}  // namespace QOR
