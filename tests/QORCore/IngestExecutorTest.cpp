/*
 * Runs Ingest_Executor workers over image files in a temporary folder and checks the data caches
 * they leave behind. The fixture's Run gives each worker its own cache file, feeds the paths
 * through one queue and hands back the workers with their answers; the tests then read the caches
 * from the workers' temporary paths. The command chain is built from entries holding a "Code"
 * number, which the tests expect back as that command's result. Two tests work without Run: one
 * calls BuildCommandGroup directly, the other only constructs and destroys a worker.
 */
#include "IngestExecutor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "DataCache.h"
#include "DataCacheSample.h"
#include "FileFaultInjector.h"
#include "ImageFileBuilder.h"
#include "LogCapture.h"
#include "Paths.h"
#include "PropertyPointer.h"
#include "QORManager.h"
#include "QueueFillers.h"
#include "RunQueuedExecutor.h"
#include "StillImageTestSupport.h"
#include "TempFolder.h"

namespace QOR {
namespace {

namespace QT = ::QOR::Test;

// ParametersOf hands this UID to the worker and ReadSamples looks for it in the cache, so both
// must use the same one.
constexpr const char* kUID = "test.still";

// The samples of a worker's data cache, as the tests read them.
using StoredSample = QT::StillRecord;

std::vector<StoredSample> ReadSamples(const std::string& inPath) {
  return QT::ReadStillTarget(inPath, kUID).records;
}

// CRC-32 started from 0 over the text's bytes, without a terminating null. The tests expect it as
// the media id of a normalized path.
UInt32 ZlibCrc(const std::string& inText) {
  return static_cast<UInt32>(
      crc32(0, reinterpret_cast<const Bytef*>(inText.data()), static_cast<uInt>(inText.size())));
}

// Takes a list of pairs rather than a map, so the test decides the order of the entries.
PropertyList ChainOf(const std::vector<std::pair<std::string, PropertyList>>& inEntries) {
  PropertyList chain;
  for (const auto& entry : inEntries) chain.AddNodeNamed(entry.first.c_str(), entry.second);
  return chain;
}

// A width of 0 or less leaves "PreferredWidth" out of the parameters instead of storing the
// number.
PropertyList ParametersOf(const PropertyList& inChain, SInt32 inPreferredWidth = -1) {
  PropertyList parameters;
  parameters.AddStringNamed("UID", kUID);
  parameters.AddNodeNamed("CommandChain", inChain);
  if (inPreferredWidth > 0) parameters.AddInt32Named("PreferredWidth", inPreferredWidth);
  return parameters;
}

class IngestExecutorTest : public ::testing::Test {
 protected:
  IngestExecutorTest() {
    QORManager::Instance()->SetPluginsFolder(UTF8String(mCore.ParentFolder().c_str()));
  }
  // This body runs before the members are destroyed, so the manager is gone while mCore and the
  // folders still exist.
  ~IngestExecutorTest() override { QORManager::DestroyInstance(); }

  std::string WriteBmp(const std::string& inName, SInt32 inWidth, SInt32 inHeight) {
    QT::BmpLayout layout;
    layout.width = inWidth;
    layout.height = inHeight;
    const QT::Bytes bytes = QT::BuildBmp(layout);
    return mFiles.WriteFile(inName, std::string(bytes.begin(), bytes.end()));
  }

  // Runs inWorkers workers over the paths; their answers in outAnswers.
  std::vector<std::shared_ptr<Ingest_Executor>> Run(const std::vector<std::string>& inPaths,
                                                    const PropertyList& inParameters,
                                                    int inWorkers,
                                                    std::vector<QorError>* outAnswers) {
    std::vector<std::shared_ptr<Ingest_Executor>> workers;
    RunExecutor::Executors executors;
    for (int i = 0; i < inWorkers; ++i) {
      // The counter belongs to the fixture and is not reset by Run, so a second Run in one test
      // gets new files: after one worker on worker0.bmf, four more use worker1.bmf to worker4.bmf.
      const std::string temp = mFiles / ("worker" + std::to_string(mNextWorker++) + ".bmf");
      workers.push_back(std::make_shared<Ingest_Executor>(UTF8String(temp.c_str()), inParameters));
      executors.push_back(workers.back());
    }
    std::vector<UTF8String> paths;
    for (const std::string& path : inPaths) paths.emplace_back(path.c_str());
    RunQueuedExecutor<UTF8String> executor(executors, true);
    EXPECT_EQ(0, executor.StartFilling(PushFilesToQueue{paths}));
    executor.Run(nullptr);
    executor.WaitForFilling();
    if (outAnswers != nullptr) {
      outAnswers->clear();
      // Workers and executors were filled in the same loop, so answer i belongs to worker i.
      for (size_t i = 0; i < workers.size(); ++i) outAnswers->push_back(executor.GetResult(i));
    }
    // The caller must hold these pointers while it reads the caches, because a worker's destructor
    // removes its temporary file.
    return workers;
  }

  QT::CoreFixture mCore;
  QT::LogCapture mLog;
  QT::TempFolder mFiles;
  int mNextWorker = 0;
};

TEST(IngestCommandGroups, NamesSortAsBytesAndTheFirstEntryOfANameWins) {
  PropertyList chain;
  chain.AddNodeNamed("Ingest2", PropertyList("N%i", 2));
  chain.AddNodeNamed("MyIngest", PropertyList("N%i", 9));
  chain.AddNodeNamed("Ingest10", PropertyList("N%i", 10));
  chain.AddNodeNamed("Finalize", PropertyList("N%i", 5));
  chain.AddNodeNamed("Ingest1", PropertyList("N%i", 1));
  chain.AddNodeNamed("Ingest1", PropertyList("N%i", 99));
  // A plain number under a matching name still joins the group, but brings an empty parameter
  // list.
  chain.AddInt32Named("IngestZ", 3);
  const StillImageCommands ingest = BuildCommandGroup(chain, "Ingest");
  std::vector<std::string> names;
  for (const StillImageCommand& command : ingest) names.push_back(command.first);
  // "Ingest10" comes before "Ingest2" because '1' sorts below '2' at the seventh character.
  // "MyIngest" contains the prefix but does not begin with it, so it stays out.
  EXPECT_EQ((std::vector<std::string>{"Ingest1", "Ingest10", "Ingest2", "IngestZ"}), names);
  EXPECT_EQ(1, QT::Int32Of(ingest[0].second, "N"));
  EXPECT_TRUE(ingest[3].second.IsEmpty()) << "an entry that is not a node has no parameters";
  EXPECT_EQ(1u, BuildCommandGroup(chain, "Finalize").size());
  EXPECT_TRUE(BuildCommandGroup(chain, "Initialize").empty());
}

TEST_F(IngestExecutorTest, OneSamplePerFileInTakingOrder) {
  const std::string a = WriteBmp("a.bmp", 6, 4);
  const std::string missing = mFiles / "missing.png";
  // The folder is queued between the missing file and b.bmp. If it took a sample, b.bmp would be
  // stored at second 3 instead of 2.
  std::filesystem::create_directories(mFiles / "sub");
  const std::string folder = mFiles / "sub";
  const std::string b = WriteBmp("b.bmp", 3, 5);
  const PropertyList chain = ChainOf({{"Ingest1", PropertyList("Code%i", 0)}});
  std::vector<QorError> answers;
  auto workers = Run({a, missing, folder, b}, ParametersOf(chain), 1, &answers);
  EXPECT_EQ((std::vector<QorError>{0}), answers);
  // Of four paths, a.bmp, the missing file and b.bmp give samples and the folder gives none. The
  // missing file does not turn the worker's answer into a failure.
  EXPECT_EQ(3, workers[0]->GetSamplesWritten());
  EXPECT_EQ(1, workers[0]->GetErrorCount());
  EXPECT_EQ(2, workers[0]->GetCount()) << "only decoded files count as images";
  const std::vector<StoredSample> samples = ReadSamples(workers[0]->GetTempPath().c_str());
  ASSERT_EQ(3u, samples.size());
  const std::vector<std::string> expectedNames = {NormalizePath(UTF8String(a.c_str())).c_str(),
                                                  NormalizePath(UTF8String(missing.c_str())).c_str(),
                                                  NormalizePath(UTF8String(b.c_str())).c_str()};
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<SInt64>(i), samples[i].seconds);
    EXPECT_EQ(expectedNames[i], samples[i].fileName);
    EXPECT_EQ(ZlibCrc(expectedNames[i]), samples[i].mediaID);
  }
  EXPECT_EQ(6, samples[0].width);
  EXPECT_EQ(4, samples[0].height);
  EXPECT_EQ(6, QT::Int32Of(samples[0].daBytes, "Width"));
  // The property is read as a signed 32-bit number, so an id with its top bit set comes back
  // negative; the cast compares the same bits.
  EXPECT_EQ(static_cast<SInt32>(samples[0].mediaID), QT::Int32Of(samples[0].daBytes, "MediaID"));
  EXPECT_TRUE(samples[0].daBytes.HasProperty("Checksum"));
  EXPECT_EQ(-1, samples[1].width);
  EXPECT_EQ(-1, samples[1].height);
  EXPECT_EQ(3, QT::Int32Of(samples[1].daBytes, "ImageError"));
  // The error is the only property, so a file that was not decoded carries no "Width", "MediaID"
  // or "Checksum".
  EXPECT_EQ(1, samples[1].daBytes.Count());
  EXPECT_TRUE(mLog.Contains("could not decode"));
}

TEST_F(IngestExecutorTest, APreferredWidthShrinksTheImageHandedOver) {
  const std::string a = WriteBmp("big.bmp", 160, 120);
  const PropertyList chain = ChainOf({{"Ingest", PropertyList("Code%i", 0)}});
  // The height follows the width in proportion: 120 * 40 / 160 = 30.
  auto workers = Run({a}, ParametersOf(chain, 40), 1, nullptr);
  const std::vector<StoredSample> samples = ReadSamples(workers[0]->GetTempPath().c_str());
  ASSERT_EQ(1u, samples.size());
  EXPECT_EQ(40, samples[0].width);
  EXPECT_EQ(30, samples[0].height);
  EXPECT_EQ(40, QT::Int32Of(samples[0].daBytes, "Width"));
  EXPECT_EQ(30, QT::Int32Of(samples[0].daBytes, "Height"));
}

TEST_F(IngestExecutorTest, TheChainDecidesWhetherAndHowTheWorkerRuns) {
  const std::string a = WriteBmp("a.bmp", 4, 4);
  struct ChainCase {
    const char* name;
    PropertyList chain;
    QorError answer;
    SInt32 samples;
  };
  // The codes differ so that the answer tells which command ran: 2 instead of 5 shows that
  // Initialize was skipped. Finalize1's 3 is replaced by Finalize2's 0, and a failing Finalize
  // leaves the sample count at 1.
  const std::vector<ChainCase> cases = {
      {"no Ingest group, Initialize not run",
       ChainOf({{"Initialize", PropertyList("Code%i", 5)}}), 2, 0},
      {"a failing Initialize takes nothing",
       ChainOf({{"Initialize", PropertyList("Code%i", 5)}, {"Ingest", PropertyList("Code%i", 0)}}),
       5, 0},
      {"the last Finalize answer wins",
       ChainOf({{"Ingest", PropertyList("Code%i", 0)}, {"Finalize1", PropertyList("Code%i", 3)},
                {"Finalize2", PropertyList("Code%i", 0)}}),
       0, 1},
      {"a later Finalize failure",
       ChainOf({{"Ingest", PropertyList("Code%i", 0)}, {"Finalize1", PropertyList("Code%i", 0)},
                {"Finalize2", PropertyList("Code%i", 4)}}),
       4, 1},
      {"a failing Ingest command is counted",
       ChainOf({{"Ingest", PropertyList("Code%i", 6)}}), 0, 1},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QorError> answers;
    auto workers = Run({a}, ParametersOf(c.chain), 1, &answers);
    EXPECT_EQ(c.answer, answers[0]);
    EXPECT_EQ(c.samples, workers[0]->GetSamplesWritten());
  }
}

TEST_F(IngestExecutorTest, ManyWorkersGiveTheRecordsOfOne) {
  std::vector<std::string> paths;
  for (int i = 0; i < 24; ++i) {
    // The widths run from 8 to 31 without repeating, so a size stored under the wrong file name
    // would show.
    paths.push_back(WriteBmp("img" + std::to_string(i) + ".bmp", 8 + i, 6 + (i % 5)));
  }
  const PropertyList chain = ChainOf({{"Ingest", PropertyList("Code%i", 0)}});
  auto collect = [&](int inWorkers) {
    // A multiset keeps duplicates, so a file ingested twice would show. The sample's time is left
    // out, because it depends on the order in which a worker took its files.
    std::multiset<std::string> records;
    auto workers = Run(paths, ParametersOf(chain), inWorkers, nullptr);
    for (const auto& worker : workers) {
      for (const StoredSample& s : ReadSamples(worker->GetTempPath().c_str())) {
        records.insert(s.fileName + " " + std::to_string(s.mediaID) + " " +
                       std::to_string(QT::Int32Of(s.daBytes, "Checksum")) + " " +
                       std::to_string(s.width) + "x" + std::to_string(s.height));
      }
    }
    return records;
  };
  const std::multiset<std::string> one = collect(1);
  // Without this count, two empty results would pass as equal.
  EXPECT_EQ(24u, one.size());
  EXPECT_EQ(one, collect(4));
}

TEST_F(IngestExecutorTest, AFileThatCannotBeStoredFailsTheWorker) {
  std::vector<std::string> paths;
  // The images are written before the fault is installed, so their writes neither fail nor count
  // towards failAt.
  for (int i = 0; i < 3; ++i) paths.push_back(WriteBmp("s" + std::to_string(i) + ".bmp", 8, 8));
  const PropertyList chain = ChainOf({{"Ingest", PropertyList("Code%i", 0)}});
  std::vector<QorError> answers;
  std::vector<std::shared_ptr<Ingest_Executor>> workers;
  {
    FileFault fault;
    fault.operations = FileOperationBit(FileOperation::kWrite);
    fault.failAt = 2;  // 1 the new file's header; every write of the samples fails
    fault.sticky = true;
    FileFaultInjector::Scope scope(fault);
    workers = Run(paths, ParametersOf(chain), 1, &answers);
  }
  EXPECT_EQ((std::vector<QorError>{1}), answers);
  EXPECT_TRUE(workers[0]->HasStoreFailure());
  // The failed write may surface when a sample is added or only when the cache is committed, so
  // either message will do.
  EXPECT_TRUE(mLog.Contains("could not add sample to datacache") ||
              mLog.Contains("could not commit datacache"));
}

TEST_F(IngestExecutorTest, TheDestructorRemovesTheTemporaryFile) {
  const std::string temp = mFiles / "left.bmf";
  {
    Ingest_Executor worker(UTF8String(temp.c_str()), PropertyList());
    // The worker is not run; the test puts the file at its path itself, so only the destructor can
    // account for its removal.
    mFiles.WriteFile("left.bmf", "x");
    ASSERT_TRUE(std::filesystem::exists(temp));
  }
  EXPECT_FALSE(std::filesystem::exists(temp));
}

}  // namespace
}  // namespace QOR
