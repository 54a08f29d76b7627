// Crash safety of the transactional data cache: a child process that commits is killed with
// SIGKILL at each step of the commit sequence and before each file operation of it, and a
// failure is injected into each file operation in turn (also sticky, and as short writes).
// Afterwards opening the cache must give the old or the new content in full, never less, and the
// cache must take and commit a further transaction.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "DataCacheEx.h"
#include "FileFaultInjector.h"
#include "FileStream.h"
#include "LogCapture.h"
#include "QorPrinters.h"
#include "TempFolder.h"

namespace QOR {
namespace {

constexpr int kOldSamples = 60;
constexpr int kNewSamples = 60;
constexpr SInt32 kPayloadBytes = 9000;  // the merge result passes the 1 MiB flush threshold

std::string Payload(const char* tag, int i) {
  std::string p(kPayloadBytes, static_cast<char>('a' + i % 26));
  const std::string head = std::string(tag) + std::to_string(i);
  p.replace(0, head.size(), head);
  return p;
}

bool AddSample(DataCacheEx& cache, const char* uid, Float64 seconds, const std::string& payload) {
  return cache.Add(DataCacheSample(UTF8String(uid), AvTime(seconds),
                                   static_cast<SInt32>(payload.size()), payload.data()));
}

// The committed content before the transaction: "a" at even seconds, "b" at 0.5 s steps.
bool WriteOldContent(const std::string& path) {
  DataCacheEx cache;
  if (!cache.Open(UTF8String(path), true)) return false;
  for (int i = 0; i < kOldSamples; ++i) {
    if (!AddSample(cache, "a", 2.0 * i, Payload("old-a", i))) return false;
    if (i % 4 == 0 && !AddSample(cache, "b", 0.5 * i, Payload("old-b", i))) return false;
  }
  return cache.SetProcessNext(UTF8String("a"), AvTime(120.0)) && cache.Commit();
}

// The transaction: "a" at odd seconds and at one old time, a new track, a new "ProcessNext".
bool RunTransaction(DataCacheEx& cache, const std::string& path) {
  if (!cache.Open(UTF8String(path), false)) return false;
  for (int i = 0; i < kNewSamples; ++i) {
    if (!AddSample(cache, "a", 2.0 * i + 1.0, Payload("new-a", i))) return false;
    if (i % 3 == 0 && !AddSample(cache, "n", 1.0 * i, Payload("new-n", i))) return false;
  }
  if (!AddSample(cache, "a", 2.0 * kNewSamples + 1.0, Payload("tie", 0))) return false;
  return cache.SetProcessNext(UTF8String("a"), AvTime(121.0)) &&
         cache.SetProcessNext(UTF8String("n"), AvTime(7, 2));
}

// ---- Kill switches for the child ----

struct KillAt {
  UInt64 operation = 0;  // 1-based index of the counted file operation to die before
  SInt32 step = -1;      // the commit step to die at
};

void KillBeforeOperation(FileOperation, UInt64 inIndex, const char*, void* inContext) {
  if (inIndex == static_cast<KillAt*>(inContext)->operation) std::raise(SIGKILL);
}

void KillAtStep(DataCacheCommitStep inStep, void* inContext) {
  if (static_cast<SInt32>(inStep) == static_cast<KillAt*>(inContext)->step) std::raise(SIGKILL);
}

class DataCacheCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two acceptable results, made once: the old file and a commit that ran through.
    const std::string reference = mFolder.MakeFolder("reference") + "/clip.bmf";
    ASSERT_TRUE(WriteOldContent(reference));
    mOld = ReadAll(reference);
    {
      DataCacheEx cache;
      ASSERT_TRUE(RunTransaction(cache, reference));
      FileFault counting;
      counting.failAt = 0;
      FileFaultInjector::Scope scope(counting);
      ASSERT_TRUE(cache.Commit());
      mCommitOperations = FileFaultInjector::CountedOperations();
    }
    mNew = ReadAll(reference);
    ASSERT_NE(mOld, mNew);
    ASSERT_GT(mCommitOperations, 20u);
  }

  std::string ReadAll(const std::string& path) const {
    FileStream fs;
    fs.open(path.c_str(), FileStream::In);
    SInt64 size = 0;
    fs.size(&size);
    std::string bytes(static_cast<size_t>(size), '\0');
    SInt64 done = 0;
    while (done < size) {
      SInt64 got = 0;
      if (fs.read(&bytes[static_cast<size_t>(done)], size - done, &got) != kQorError_NoError) break;
      done += got;
    }
    return bytes;
  }

  // A fresh folder holding the old content.
  std::string PrepareCase(const std::string& name) {
    const std::string path = mFolder.MakeFolder(name) + "/clip.bmf";
    EXPECT_TRUE(WriteOldContent(path));
    return path;
  }

  // Opening gives the old or the new content in full, and the cache goes on working.
  void ExpectOldOrNew(const std::string& path) {
    {
      DataCacheEx cache;
      ASSERT_TRUE(cache.Open(UTF8String(path), false));
      const std::string bytes = ReadAll(path);
      EXPECT_TRUE(bytes == mOld || bytes == mNew)
          << "main file of " << bytes.size() << " bytes is neither the old (" << mOld.size()
          << ") nor the new (" << mNew.size() << ") content";
      ASSERT_TRUE(AddSample(cache, "later", 1000.0, "z"));
      ASSERT_TRUE(cache.Commit());
    }
    DataCacheEx check;
    ASSERT_TRUE(check.Open(UTF8String(path), false));
    EXPECT_TRUE(check.HasUid(UTF8String("later")));
    EXPECT_TRUE(check.HasUid(UTF8String("a")));
    EXPECT_GE(check.GetMainCache().GetSampleCount(check.GetKeyFromUid(UTF8String("a"))),
              kOldSamples);
    check.CloseReadOnly();
  }

  // Runs the transaction in a child and kills it as told; answers whether it died.
  bool CommitInChild(const std::string& path, KillAt kill) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int code = 1;
      {
        DataCacheEx cache;
        if (RunTransaction(cache, path)) {
          DataCacheEx::SetCommitStepHook(&KillAtStep, &kill);
          FileFault fault;
          fault.failAt = 0;
          fault.hook = &KillBeforeOperation;
          fault.hookContext = &kill;
          FileFaultInjector::Arm(fault);
          code = cache.Commit() ? 0 : 2;
          FileFaultInjector::Disarm();
          DataCacheEx::SetCommitStepHook(nullptr, nullptr);
        }
      }
      ::_exit(code);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return true;
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return false;
  }

  QOR::Test::TempFolder mFolder;
  QOR::Test::LogCapture mLog;
  std::string mOld;
  std::string mNew;
  UInt64 mCommitOperations = 0;
};

TEST_F(DataCacheCrashTest, KilledAtEachCommitStep) {
  for (SInt32 step = static_cast<SInt32>(DataCacheCommitStep::kBegin);
       step <= static_cast<SInt32>(DataCacheCommitStep::kCompanionDeleted); ++step) {
    SCOPED_TRACE(step);
    const std::string path = PrepareCase("step" + std::to_string(step));
    KillAt kill;
    kill.step = step;
    EXPECT_TRUE(CommitInChild(path, kill));
    ExpectOldOrNew(path);
  }
}

TEST_F(DataCacheCrashTest, KilledBeforeEachFileOperationOfTheCommit) {
  for (UInt64 operation = 1; operation <= mCommitOperations + 1; ++operation) {
    SCOPED_TRACE(operation);
    const std::string path = PrepareCase("op" + std::to_string(operation));
    KillAt kill;
    kill.operation = operation;
    // Past the last operation the commit runs through.
    EXPECT_EQ(CommitInChild(path, kill), operation <= mCommitOperations);
    ExpectOldOrNew(path);
  }
}

TEST_F(DataCacheCrashTest, FailureInjectedIntoEachFileOperationOfTheCommit) {
  struct Variant {
    const char* name;
    bool sticky;
  };
  for (const Variant variant : {Variant{"once", false}, Variant{"sticky", true}}) {
    for (UInt64 operation = 1; operation <= mCommitOperations; ++operation) {
      SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(operation));
      const std::string path =
          PrepareCase(std::string(variant.name) + std::to_string(operation));
      {
        DataCacheEx cache;
        ASSERT_TRUE(RunTransaction(cache, path));
        FileFault fault;
        fault.failAt = operation;
        fault.sticky = variant.sticky;
        fault.shortWriteBytes = 7;
        FileFaultInjector::Scope scope(fault);
        cache.Commit();
      }
      ExpectOldOrNew(path);
    }
  }
}

}  // namespace
}  // namespace QOR
