// Process facts on Linux (see PlatformSystem.h).
#include "PlatformSystem.h"

#include <pwd.h>
#include <sched.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace QOR {
namespace Platform {

UInt32 ProcessId() { return static_cast<UInt32>(::getpid()); }

UInt32 UserId() { return static_cast<UInt32>(::getuid()); }

bool GetEnvironmentValue(const char* name, std::string& outValue) {
  outValue.clear();
  if (name == nullptr) return false;
  const char* value = std::getenv(name);
  // A variable set to nothing is still found: the answer is true with an empty outValue.
  if (value == nullptr) return false;
  outValue = value;
  return true;
}

bool GetPasswordHomeFolder(std::string& outFolder) {
  outFolder.clear();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no figure, so a starting size is chosen here.
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  struct passwd entry;
  struct passwd* found = nullptr;
  for (;;) {
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. Doubling from 16384 reaches 1048576 after six rounds; an
    // ERANGE at that size falls through to the failure below.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr) return false;
    break;
  }
  // pw_dir points into buffer, so the text must be copied before this function returns.
  outFolder = found->pw_dir;
  return !outFolder.empty();
}

bool GetExecutablePath(std::string& outPath) {
  outPath.clear();
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return false;
    // readlink cuts a long path silently and adds no terminator. A result that fills the buffer
    // may therefore be cut: 4095 bytes are accepted, 4096 lead to another try with 8192.
    if (static_cast<size_t>(length) < buffer.size()) {
      outPath.assign(buffer.data(), static_cast<size_t>(length));
      return !outPath.empty();
    }
    if (buffer.size() >= (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

SInt32 AffinityCPUCount() {
  // Grow the set until the kernel accepts its size (machines with more than 1024 CPUs).
  for (int cpus = 1024; cpus <= (1 << 18); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<size_t>(cpus));
    if (set == nullptr) return 0;
    const size_t bytes = CPU_ALLOC_SIZE(static_cast<size_t>(cpus));
    // CPU_ALLOC does not clear the set. For 1024 CPUs, bytes is 128.
    CPU_ZERO_S(bytes, set);
    if (::sched_getaffinity(0, bytes, set) == 0) {
      const int count = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return static_cast<SInt32>(count);
    }
    // errno is saved first because freeing the set may change it.
    const int error = errno;
    CPU_FREE(set);
    // EINVAL is taken as a set too small for the kernel, so the next size is tried; any other
    // error will not go away with more room.
    if (error != EINVAL) return 0;
  }
  return 0;
}

SInt32 OnlineCPUCount() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<SInt32>(count) : 0;
}

std::string LocalTimeText() {
  // The asctime layout with its English names, whatever the process's locale.
  static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = ::time(nullptr);
  struct tm local;
  if (::localtime_r(&now, &local) == nullptr) return std::string();
  // These two fields index the name tables below, so a value out of range must not get through.
  if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11) {
    return std::string();
  }
  char buffer[64];
  // The blank before the day comes from %3d: "Jan" and 5 give "Jan  5", 15 gives "Jan 15". tm_year
  // counts from 1900, so 115 prints as 2015.
  const int length = std::snprintf(buffer, sizeof(buffer), "%s %s%3d %.2d:%.2d:%.2d %d",
                                   kDays[local.tm_wday], kMonths[local.tm_mon], local.tm_mday,
                                   local.tm_hour, local.tm_min, local.tm_sec,
                                   local.tm_year + 1900);
  // snprintf answers the length it needed, so 64 or more means the text was cut.
  if (length <= 0 || length >= static_cast<int>(sizeof(buffer))) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace Platform
}  // namespace QOR
