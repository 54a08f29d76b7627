// The object that runs a plug-in's feature call, as the plug-in reaches it through the host table.
//
// The host table handed to a plug-in (PluginHostSuite, QOR/QORPlugin.h) carries the running
// IPluginHost in word 0; its words 1 to 5 are PluginInstance's callbacks, which turn the plug-in's
// C arguments into these calls. Every call comes on the thread of the plug-in's feature call.
// Implementations may throw; the callbacks catch everything before it reaches the plug-in.
#pragma once

#include "QOR/QORPlugin.h"
#include "QORBasicTypes.h"

namespace QOR {

class PropertyList;

class IPluginHost {
 public:
  // A nested feature call of inUID with the parameters; outResult receives its result list.
  virtual QorError CallFeatureAlgorithm(const char* inUID, const PropertyList& inParameters,
                                        PropertyList& outResult) = 0;
  // The parameter and result schemas of feature inUID.
  virtual QorError GetFeatureAlgorithmDataFormat(const char* inUID, PropertyList& outParamSchema,
                                                 PropertyList& outResultSchema) = 0;
  // The parameters stored for analyzer inUID in the running task's data cache.
  virtual QorError GetRawAnalyzerParameters(const char* inUID, PropertyList& outParameters) = 0;
  // The running task's media table: 0 with it, 10 with null when no media is open, 2 for null.
  virtual QorError GetMediaAccessSuite(MediaAccessSuite** outSuite) = 0;
  // The host's progress table for the connection, or null; outError (optional) receives 0.
  virtual IProgressStatusSuite* GetProgressStatus(SInt32* outError) = 0;
  virtual ~IPluginHost();
};

}  // namespace QOR
