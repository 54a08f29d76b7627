// QOR::OwnedFolder: a work folder of one job whose files are reclaimed once the job is gone.
//
// A job that leaves files of its own while it runs (the still-image ingest's worker caches and
// join outputs) makes them in a folder of its own. The folder holds a lock file whose exclusive
// lock the owning object holds for as long as it lives, so the lock is held exactly while its
// process is alive and the job has not ended: the system drops it when the process dies, however
// it dies. The object removes the folder with everything in it when it ends.
//
// A later job reclaims the folders whose lock nobody holds: their owner is provably gone. A folder
// whose lock is held belongs to a live job, of this process or of another (a second host of the
// same user shares the private temporary folder), and is never touched; nor is a folder without a
// lock file (one that is being made). Nothing is judged by name or age alone.
#pragma once

#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

class OwnedFolder {
 public:
  OwnedFolder() = default;
  // Removes the folder and its files, then releases the lock.
  ~OwnedFolder();
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;

  // Makes a new folder "<inPrefix>_<process>_<unique>.work" in inParent (mode 0700) and takes the
  // lock of its lock file: 0; 1 (logged) when it cannot be made; 2 for a second call.
  QorError Create(const UTF8String& inParent, const char* inPrefix);
  // The folder, without a trailing separator; empty before a successful Create.
  const UTF8String& GetPath() const { return mPath; }

  // Removes every folder in inParent made by Create with inPrefix whose lock nobody holds, with
  // the files in it; answers how many were removed.
  static SInt32 ReclaimAbandoned(const UTF8String& inParent, const char* inPrefix);

  // The lock file's name inside each folder.
  static constexpr const char* kLockFileName = "owner.lock";

 private:
  UTF8String mPath;
  int mLock = -1;
};

}  // namespace QOR
