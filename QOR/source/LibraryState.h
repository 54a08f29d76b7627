// The process-wide state of the library's front: the active log sink's accessor, the lookup of a
// connection by handle, the unload switch, the pool initialiser and the one teardown.
//
// Loading the library builds, in this order: the API lock, the log source (GetLogProcessor), the
// connection registry, the request templates and the media-format offer; none of them is ever
// destroyed. What must be released before the process ends goes through ReleaseLibraryObjects:
// the connections the host never closed (at unload only), the manager with its plug-ins, the pool
// initialiser. The first export call registers the unload teardown as an exit handler of this
// library (__cxa_atexit with its own handle), so it runs at dlclose, and at process exit before
// other libraries' destructors.
#pragma once

#include <memory>

#include "QORBasicTypes.h"

namespace QOR {

class Connector;

// The active log sink: the storage the host injected, else the default log chain's table. Reads
// one atomic pointer and takes no lock, so no log call ever waits for a thread that holds the API
// lock. Never null.
LogProcessorSuite* GetLogProcessor();

// The registered connection whose identifier is inHandle, or empty.
std::shared_ptr<Connector> GetConnectorByHandle(SInt32 inHandle);

// The process-wide unload switch ("UnloadPlugins"), true until an option sets it.
bool GetUnloadPlugins();
void SetUnloadPlugins(bool inUnload);

// Under the API lock: makes a new pool initialiser, then destroys the earlier one.
void ReplacePoolInitializer();
bool HasPoolInitializer();

// The one teardown, under the API lock: with inUnloading the connections still registered, then
// the manager (and with it the plug-ins), then the pool initialiser.
void ReleaseLibraryObjects(bool inUnloading);
// Registers the unload teardown, once.
void RegisterLibraryTeardown();

}  // namespace QOR
