// The default log chain: the formatter in front of the log file. Elapsed times in its lines are
// measured from the moment the chain is made.
#include "Clock.h"
#include "Log.h"
#include "LogFile.h"

namespace QOR {

std::shared_ptr<ILogProcessor> CreateDefaultLogChain() {
  std::shared_ptr<ILogProcessor> file = std::make_shared<LogProcessorFileSystem>(true);
  const UInt64 start = static_cast<UInt64>(GetPerformanceCounter());
  return std::make_shared<LogProcessorFormatter<DebugLogFormat>>(file, &start);
}

}  // namespace QOR
