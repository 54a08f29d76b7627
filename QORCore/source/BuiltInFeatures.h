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

// "QORInternal.StillImageIngest". Not available in this build: logs and answers 10.
QorError StillImageIngest(const std::shared_ptr<Connector>& inConnector,
                          IProgressStatusSuite* inProgress, const PropertyList& inParameters,
                          PropertyList& outResult);
// "QORInternal.FetchFromDatacache". Not available in this build: logs and answers 10.
QorError FetchFromDatacache(const std::shared_ptr<Connector>& inConnector,
                            IProgressStatusSuite* inProgress, const PropertyList& inParameters,
                            PropertyList& outResult);

}  // namespace QOR
