#include "SystemInfo.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <cstring>
#include <random>
#include <type_traits>

#include "Log.h"
#include "Platform.h"
#include "PlatformSystem.h"

namespace QOR {

SInt32 GetCPUCount() {
  SInt32 count = Platform::AffinityCPUCount();
  if (count <= 0) count = Platform::OnlineCPUCount();
  if (count <= 0) {
    QOR_LOG_ERROR("QORFoundation", "CPU count returned incorrect value");
    return 0;
  }
  return count;
}

UInt64 GetCurrentThreadID() { return Platform::CurrentThreadId(); }

bool RegisterUnloadHandler(void (*inHandler)(void*), void* inContext) {
  return Platform::RegisterUnloadHandler(inHandler, inContext);
}

UUIDBytes GenerateUUID() {
  // One engine per thread, seeded once from the system's random source: seeding costs far more
  // than drawing, and callers such as MakeUniqueFilePath draw many in a row. The engine is plain
  // state (no destructor to run at thread exit), so a thread that used it never keeps the library
  // from being unloaded.
  using Engine = boost::random::mt19937;
  static_assert(std::is_trivially_destructible<Engine>::value, "the engine runs no destructor");
  thread_local Engine engine;
  thread_local bool seeded = false;
  if (!seeded) {
    std::random_device device;
    std::array<UInt32, 8> seeds;
    for (UInt32& seed : seeds) seed = device();
    std::seed_seq sequence(seeds.begin(), seeds.end());
    engine.seed(sequence);
    seeded = true;
  }
  boost::uuids::basic_random_generator<Engine> generator(&engine);
  const boost::uuids::uuid value = generator();
  UUIDBytes bytes;
  static_assert(sizeof(value.data) == 16, "a UUID is 16 bytes");
  std::memcpy(bytes.data(), value.data, bytes.size());
  return bytes;
}

UTF8String UUIDToString(const UUIDBytes& uuid) {
  static const char kDigits[] = "0123456789abcdef";
  char text[37];
  size_t at = 0;
  for (size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kDigits[uuid[i] >> 4];
    text[at++] = kDigits[uuid[i] & 0x0F];
  }
  text[at] = '\0';
  return UTF8String(text);
}

}  // namespace QOR
