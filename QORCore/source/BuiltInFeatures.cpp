/*
 * Runs a command stored as a node inside a feature's parameters as a feature call of its own on
 * the same connection, and adds the response to the caller's result. The still-image ingest here
 * logs that it is not available and answers not found.
 */
#include "BuiltInFeatures.h"

#include "Connector.h"
#include "LogMessage.h"
#include "PropertyPointer.h"
#include "PropertyList.h"

namespace QOR {

namespace {
// The bytes a command's parameter and result lists reserve before the call.
constexpr SInt32 kCommandListReserve = 65536;
}  // namespace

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

QorError RunCommandsFromParameters(const UTF8String& inUID,
                                   const std::shared_ptr<Connector>& inConnector,
                                   const char* inKey, const PropertyList& inParameters,
                                   const PropertyList* inExtra, PropertyList& outResult) {
  if (inKey == nullptr || !inConnector) return kQorError_NoError;
  const PropertyPointer command = inParameters[inKey];
  if (command.IsMissing() || !command.IsNode()) return kQorError_NoError;
  PropertyList callParameters = command.GetNode();
  // Tested before the extras are added, so extras alone never start a call.
  if (callParameters.IsEmpty()) return kQorError_NoError;
  // Room up front, so that the usual command never regrows its lists.
  callParameters.Reserve(kCommandListReserve);
  if (inExtra != nullptr && !inExtra->IsEmpty() && !callParameters.Append(*inExtra)) {
    QOR_ASSERT_FAILED("QORCore", "callParameters.Append(*inExtra)");
  }
  // Collected in a list of its own, so that what outResult already holds stays in front of the
  // response.
  PropertyList response;
  response.Reserve(kCommandListReserve);
  const QorError answer = inConnector->CallFeatureAlgorithmSync(nullptr, inUID.c_str(),
                                                                callParameters, response, nullptr);
  // Appended before the answer is looked at, so a failed call's error properties reach the caller
  // too.
  if (!response.IsEmpty() && !outResult.Append(response)) {
    QOR_ASSERT_FAILED("QORCore", "outResult.Append(response)");
  }
  return answer;
}

}  // namespace QOR
