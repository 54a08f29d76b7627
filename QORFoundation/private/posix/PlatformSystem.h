// Process facts on Linux: identity, environment, the executable's path, processors, local time.
#pragma once

#include <string>

#include "QORBasicTypes.h"

namespace QOR {
namespace Platform {

UInt32 ProcessId();
UInt32 UserId();

// The value of an environment variable; false when it is not set.
bool GetEnvironmentValue(const char* name, std::string& outValue);

// The home folder from the password database of the current user; false when there is none.
bool GetPasswordHomeFolder(std::string& outFolder);

// The executable's path (/proc/self/exe); false when it cannot be read.
bool GetExecutablePath(std::string& outPath);

// The number of CPUs in the process's affinity set; 0 when it cannot be read.
SInt32 AffinityCPUCount();
// The number of online processors; 0 when unknown.
SInt32 OnlineCPUCount();

// The local date and time in the form of asctime without its line feed:
// "Thu Jan 15 09:03:41 2015" (a day below 10 padded with a blank).
std::string LocalTimeText();

}  // namespace Platform
}  // namespace QOR
