// Helpers shared by the benchmark programs.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "QOR/QORTypes.h"

namespace QOR {
namespace Bench {

// A fresh folder "<TMPDIR or /tmp>/qor-<name>-XXXXXX" for one benchmark program; aborts when none
// can be made. The caller removes it.
inline std::string MakeBenchFolder(const char* inName) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/qor-" +
                        inName + "-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) std::abort();
  return pattern;
}

// A progress table that never cancels and reports nothing, so timed calls log no percentages.
inline IProgressStatusSuite SilentProgressTable() {
  IProgressStatusSuite table{};
  table.IsAborted = [](IProgressStatusSuite*) { return false; };
  table.BeginStep = [](IProgressStatusSuite*, uint64_t, int64_t) {};
  table.Step = [](IProgressStatusSuite*, int64_t) { return false; };
  table.EndStep = [](IProgressStatusSuite*) {};
  return table;
}

}  // namespace Bench
}  // namespace QOR
