/*
 * Checks thread identifiers, UUID text and generation, and the CPU count. Random and per-thread
 * results are tested by their properties, fixed input by its exact text. Affinity is narrowed only
 * on short-lived worker threads, so the thread running the tests keeps its own CPU set.
 */
#include "SystemInfo.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace QOR {
namespace {

TEST(SystemInfo, EachThreadHasItsOwnIdentifier) {
  const UInt64 mine = GetCurrentThreadID();
  EXPECT_EQ(mine, GetCurrentThreadID());
  EXPECT_NE(0u, mine);
  UInt64 other = 0;
  // join() returns after the lambda has stored its value, so the later reads of other do not race
  // with it.
  std::thread([&other] { other = GetCurrentThreadID(); }).join();
  EXPECT_NE(0u, other);
  EXPECT_NE(mine, other);
}

TEST(SystemInfo, UuidTextIsHexadecimalInByteOrder) {
  UUIDBytes bytes;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<UInt8>(i);
  EXPECT_EQ(std::string(UUIDToString(bytes).c_str()), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  bytes.fill(0xAB);
  EXPECT_EQ(std::string(UUIDToString(bytes).c_str()), "abababab-abab-abab-abab-abababababab");
}

TEST(SystemInfo, UuidsAreRandomVersionFourWithTheRfcVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    const UUIDBytes uuid = GenerateUUID();
    ASSERT_EQ(uuid[6] >> 4, 4) << i;
    // The variant sits in the top two bits, so 0x80 to 0xBF pass.
    ASSERT_EQ(uuid[8] & 0xC0, 0x80) << i;
    seen.insert(UUIDToString(uuid).c_str());
  }
  EXPECT_EQ(seen.size(), 10000u);
}

// The count of a thread whose affinity set is the first `wanted` CPUs of the process's set.
SInt32 CountWithAffinity(int wanted) {
  SInt32 count = -1;
  std::thread worker([&] {
    cpu_set_t all;
    CPU_ZERO(&all);
    if (::sched_getaffinity(0, sizeof(all), &all) != 0) return;
    cpu_set_t reduced;
    CPU_ZERO(&reduced);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &reduced);
        ++taken;
      }
    }
    // Pid 0 means the calling thread, so only the worker is narrowed. On failure count stays -1,
    // which fails the caller's comparison.
    if (::sched_setaffinity(0, sizeof(reduced), &reduced) != 0) return;
    count = GetCPUCount();
  });
  worker.join();
  return count;
}

TEST(SystemInfo, TheCpuCountIsTheAffinitySet) {
  const SInt32 all = GetCPUCount();
  ASSERT_GE(all, 1);
  EXPECT_LE(all, static_cast<SInt32>(std::thread::hardware_concurrency()));
  EXPECT_EQ(CountWithAffinity(1), 1);
  if (all >= 2) {
    EXPECT_EQ(CountWithAffinity(2), 2);
  }
}

}  // namespace
}  // namespace QOR
