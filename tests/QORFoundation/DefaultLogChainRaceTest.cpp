// Racing first log calls build the default chain exactly once. This program defines the chain's
// factory itself (the library's definition then stays out of the link), so every build is
// counted and each takes long enough for the other callers to arrive meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Log.h"

namespace QOR {
namespace {

std::atomic<int> gBuilds{0};

struct CountingSink : LogProcessor {
  void Log(const LogEntry*) override {}
};

}  // namespace

std::shared_ptr<ILogProcessor> CreateDefaultLogChain() {
  gBuilds.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return std::make_shared<CountingSink>();
}

namespace {

TEST(ActiveSink, RacingFirstCallsBuildExactlyOneDefaultChain) {
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<LogProcessorSuite*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      seen[static_cast<size_t>(i)] = GetDefaultLogProcessorSuite();
      QOR_LOG_INFO_PLAIN("QORFoundation", "racing %d", i);  // a log call meanwhile builds nothing
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(gBuilds.load(), 1);
  // Callers that came while the chain was being built got the dropping table; afterwards every
  // caller gets the one chain.
  LogProcessorSuite* chain = GetDefaultLogProcessorSuite();
  EXPECT_NE(chain, GetDroppingLogProcessorSuite());
  EXPECT_NE(chain->context, nullptr);
  for (LogProcessorSuite* suite : seen) {
    EXPECT_TRUE(suite == chain || suite == GetDroppingLogProcessorSuite());
  }
  EXPECT_EQ(GetDefaultLogProcessorSuite(), chain);
  EXPECT_EQ(gBuilds.load(), 1);
}

}  // namespace
}  // namespace QOR
