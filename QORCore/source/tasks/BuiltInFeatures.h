// The built-in features that need more of the core than a task: the still-image ingest and the
// fetch of records out of a data cache. Both run on the task's thread, get the calling
// connection, the host's progress table (may be null), the call's parameters and the result list,
// and answer the call's error. The version feature is answered by the task itself.
#pragma once

#include <memory>

#include "QOR/QORBuiltInFeatures.h"
#include "QORBasicTypes.h"

namespace QOR {

class Connector;
class PropertyList;
class UTF8String;

// Runs the command under inKey of inParameters: nothing (0) when the key is absent, not a node or
// an empty node; otherwise a feature call of inUID on the connection (no asset, no data cache
// path) whose parameters are the node's content followed by inExtra (may be null). Every property
// of the call's response ("QorError" and "ErrorMessage" of a failure included) is appended to
// outResult; the answer is the call's.
QorError RunCommandsFromParameters(const UTF8String& inUID,
                                   const std::shared_ptr<Connector>& inConnector,
                                   const char* inKey, const PropertyList& inParameters,
                                   const PropertyList* inExtra, PropertyList& outResult);

// "QORInternal.StillImageIngest": the images of a list or a folder, on several workers, into one
// data cache of one record per file (keys and answers in QORBuiltInFeatures.h).
QorError StillImageIngest(const std::shared_ptr<Connector>& inConnector,
                          IProgressStatusSuite* inProgress, const PropertyList& inParameters,
                          PropertyList& outResult);
// "QORInternal.FetchFromDatacache": the per-image records of one analyzer's track of a data
// cache, read through the connection's read-only views, as one "FileMap", optionally with the
// analyzer's commands run before, on and after the records (keys in QORBuiltInFeatures.h).
QorError FetchFromDatacache(const std::shared_ptr<Connector>& inConnector,
                            IProgressStatusSuite* inProgress, const PropertyList& inParameters,
                            PropertyList& outResult);

}  // namespace QOR
