// The options a host hands to WConnector_Initialize_1 and WConnector_Open_2, and ParseOptions,
// which applies the process-wide ones in their fixed order:
//   "InjectExternalLoggingStorage"  binary of sizeof(void*) bytes: the log storage (2 when it is
//                                   malformed or replaces a different storage, which it still does)
//   "UnloadPlugins"                 boolean: the unload switch
//   "FullPathToParentFolderOfQOR"   non-empty string: the manager's parent folder, then a scan
//                                   (another value is ignored and logged)
//   "DumpPlugins"                   present: the plug-in list is logged
//   "TestPluginInstanciation"       present: every plug-in instantiated once; the output receives
//                                   an unnamed node holding "available_analyzer_uids" (1 when an
//                                   instantiation failed, replacing the result so far)
//   "InjectProgressCallbackStorage" present and not a binary of sizeof(void*) bytes: 2
// "AllowConnectorNesting" is read by the open itself. Runs under the API lock.
#pragma once

#include "PropertyList.h"
#include "QOR/QORPropertyList.h"
#include "QORBasicTypes.h"

namespace QOR {

QorError ParseOptions(const PropertyList& inOptions, PropertyList& outOutput);

// The host's bytes behind an options table, checked: false (logged) for a table without its
// functions, a negative size, null bytes with a size or bytes that are no valid property list.
// With inCopy the list owns a copy, else it wraps the host's bytes.
bool ReadHostOptions(PropertyListSuite* inTable, bool inCopy, PropertyList& outOptions);

}  // namespace QOR
