/*
 * Checks OwnedFolder against real files in a temporary directory. Create makes a folder with a
 * lock file under a parent, the end of the object removes the folder with its contents, and
 * ReclaimAbandoned clears what ended jobs left behind. The lock ties these together: a folder is
 * reclaimed only if its lock file exists and nobody holds it.
 */
#include "OwnedFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "TempFolder.h"

namespace QOR {
namespace {

namespace fs = std::filesystem;
using Test::LogCapture;
using Test::TempFolder;

constexpr const char* kPrefix = "Job";

TEST(OwnedFolder, HoldsItsFolderWhileItLivesAndRemovesItWithItsFiles) {
  TempFolder temp;
  const std::string parent = temp.MakeFolder("work");
  std::string path;
  {
    OwnedFolder folder;
    ASSERT_EQ(0, folder.Create(UTF8String(parent.c_str()), kPrefix));
    // The refused second call must leave the first folder in place: the path read next and the
    // files written below belong to it.
    EXPECT_EQ(2, folder.Create(UTF8String(parent.c_str()), kPrefix)) << "one folder per object";
    path = folder.GetPath().c_str();
    EXPECT_EQ(parent, fs::path(path).parent_path().string());
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(0u, fs::path(path).filename().string().rfind("Job_", 0));
    EXPECT_TRUE(fs::exists(fs::path(path) / OwnedFolder::kLockFileName));
    temp.WriteFile("work/" + fs::path(path).filename().string() + "/a.bmf", "a");
    EXPECT_EQ(0, OwnedFolder::ReclaimAbandoned(UTF8String(parent.c_str()), kPrefix))
        << "a live owner's folder is never reclaimed";
    EXPECT_TRUE(fs::exists(fs::path(path) / "a.bmf"));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(parent));
}

TEST(OwnedFolder, ReclaimsOnlyFoldersWhoseLockNobodyHolds) {
  TempFolder temp;
  const std::string parent = temp.MakeFolder("work");
  // Left by a job that died: the lock file is there, nobody holds it.
  temp.WriteFile("work/Job_1_dead.work/owner.lock", "");
  temp.WriteFile("work/Job_1_dead.work/Datacache.bmf", "records");
  // Not ours, or not provably abandoned: no lock file, another prefix, another extension, a file.
  temp.WriteFile("work/Job_2_making.work/Datacache.bmf", "records");
  temp.WriteFile("work/Other_3_x.work/owner.lock", "");
  temp.WriteFile("work/Job_4_x.bmf/owner.lock", "");
  temp.WriteFile("work/Job_5_file.work", "a file");
  // Held by pointer so that reset() can end the owner in the middle of the test, after the reclaim
  // has been seen to pass its folder by.
  auto live = std::make_unique<OwnedFolder>();
  ASSERT_EQ(0, live->Create(UTF8String(parent.c_str()), kPrefix));
  const std::string livePath = live->GetPath().c_str();

  LogCapture log;
  // The live folder has the same prefix as the dead one, so the held lock alone keeps the count at
  // 1 instead of 2.
  EXPECT_EQ(1, OwnedFolder::ReclaimAbandoned(UTF8String(parent.c_str()), kPrefix));
  EXPECT_TRUE(log.Contains("reclaiming the files of an ended job"));
  EXPECT_FALSE(fs::exists(temp / "work/Job_1_dead.work"));
  for (const char* kept : {"work/Job_2_making.work/Datacache.bmf", "work/Other_3_x.work/owner.lock",
                           "work/Job_4_x.bmf/owner.lock", "work/Job_5_file.work"}) {
    EXPECT_TRUE(fs::exists(temp / kept)) << kept;
  }
  EXPECT_TRUE(fs::exists(livePath));
  // Once its owner ends, a folder is gone; none is left for the next reclaim.
  live.reset();
  EXPECT_FALSE(fs::exists(livePath));
  EXPECT_EQ(0, OwnedFolder::ReclaimAbandoned(UTF8String(parent.c_str()), kPrefix));
}

TEST(OwnedFolder, AMissingParentAnswers1) {
  TempFolder temp;
  LogCapture log;
  OwnedFolder folder;
  EXPECT_EQ(1, folder.Create(UTF8String((temp / "missing").c_str()), kPrefix));
  EXPECT_TRUE(folder.GetPath().empty());
  // Nothing to reclaim is no failure, so the missing parent gives 0 here, while Create answers 1.
  EXPECT_EQ(0, OwnedFolder::ReclaimAbandoned(UTF8String((temp / "missing").c_str()), kPrefix));
}

}  // namespace
}  // namespace QOR
