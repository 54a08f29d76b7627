#include "BuiltInFeatures.h"

#include "LogMessage.h"
#include "PropertyList.h"

namespace QOR {

QorError StillImageIngest(const std::shared_ptr<Connector>& inConnector,
                          IProgressStatusSuite* inProgress, const PropertyList& inParameters,
                          PropertyList& outResult) {
  (void)inConnector;
  (void)inProgress;
  (void)inParameters;
  (void)outResult;
  QOR_LOG_ERROR("QORCore", "%s is not available", QOR_FEATURE_STILL_IMAGE_INGEST);
  return kQorError_NotFound;
}

QorError FetchFromDatacache(const std::shared_ptr<Connector>& inConnector,
                            IProgressStatusSuite* inProgress, const PropertyList& inParameters,
                            PropertyList& outResult) {
  (void)inConnector;
  (void)inProgress;
  (void)inParameters;
  (void)outResult;
  QOR_LOG_ERROR("QORCore", "%s is not available", QOR_FEATURE_FETCH_FROM_DATACACHE);
  return kQorError_NotFound;
}

}  // namespace QOR
