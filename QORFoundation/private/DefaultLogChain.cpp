// The default log chain. Until the log file exists, the default chain drops every entry.
#include "Log.h"

namespace QOR {

std::shared_ptr<ILogProcessor> CreateDefaultLogChain() { return nullptr; }

}  // namespace QOR
