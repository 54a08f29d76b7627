#include "IPluginHost.h"

namespace QOR {

IPluginHost::~IPluginHost() = default;

}  // namespace QOR
