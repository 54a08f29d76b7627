#include "SystemInfo.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstring>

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

UUIDBytes GenerateUUID() {
  // One generator per thread, seeded once from the system's random source: seeding costs far
  // more than drawing, and callers such as MakeUniqueFilePath draw many in a row.
  thread_local boost::uuids::random_generator_mt19937 generator;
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
