/* Checks from C that the plug-in header compiles on its own and that its tables keep their layout.
 * The header asserts the same facts at compile time; this program restates them at run time so a
 * broken assertion macro cannot hide a change. */
#include <stddef.h>

#include "LayoutCheck.h"
#include "QOR/QORPlugin.h"

/* A plug-in declares its exports with the header's function types; these declarations must compile
 * in C exactly as a plug-in writes them. */
QOR_PLUGIN_EXPORT WPluginInitialize_1_Function WPluginInitialize_1;
QOR_PLUGIN_EXPORT WPluginTerminate_1_Function WPluginTerminate_1;
QOR_PLUGIN_EXPORT WPluginSetGetLogProcessorSuiteCallback_1_Function
    WPluginSetGetLogProcessorSuiteCallback_1;
QOR_PLUGIN_EXPORT WPluginSDKVersion_1_Function WPluginSDKVersion_1;
QOR_PLUGIN_EXPORT WPluginFactoryCreate_1_Function WPluginFactoryCreate_1;
QOR_PLUGIN_EXPORT WPluginFactoryDestroy_1_Function WPluginFactoryDestroy_1;
QOR_PLUGIN_EXPORT WPluginFactoryGetInfo_1_Function WPluginFactoryGetInfo_1;
QOR_PLUGIN_EXPORT WPluginGetSuite_1_Function WPluginGetSuite_1;

int main(void) {
  PluginInfo info = {0, 0, 0, 0};
  unsigned char* bytes = (unsigned char*)&info;

  CHECK(sizeof(PluginInfo) == 4);
  CHECK(offsetof(PluginInfo, audioOnly) == 0);
  CHECK(offsetof(PluginInfo, videoOnly) == 1);
  CHECK(offsetof(PluginInfo, stillImages) == 2);
  CHECK(offsetof(PluginInfo, needsMedia) == 3);
  info.needsMedia = 1;
  CHECK(bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1);

  CHECK(sizeof(PluginSuite) == WORD(11));
  CHECK(offsetof(PluginSuite, reserved0) == WORD(0));
  CHECK(offsetof(PluginSuite, GetUIDs) == WORD(1));
  CHECK(offsetof(PluginSuite, reserved2) == WORD(2));
  CHECK(offsetof(PluginSuite, InitializeForIngest) == WORD(3));
  CHECK(offsetof(PluginSuite, FinalizeIngest) == WORD(4));
  CHECK(offsetof(PluginSuite, SelectMediaFormat) == WORD(5));
  CHECK(offsetof(PluginSuite, GetFrameWindow) == WORD(6));
  CHECK(offsetof(PluginSuite, ProcessFrame) == WORD(7));
  CHECK(offsetof(PluginSuite, GetFeatureAlgorithmDataFormat) == WORD(8));
  CHECK(offsetof(PluginSuite, CallFeatureAlgorithm) == WORD(9));
  CHECK(offsetof(PluginSuite, DeleteTemporaryInfo) == WORD(10));

  CHECK(sizeof(PluginHostSuite) == WORD(6));
  CHECK(offsetof(PluginHostSuite, host) == WORD(0));
  CHECK(offsetof(PluginHostSuite, CallFeatureAlgorithm) == WORD(1));
  CHECK(offsetof(PluginHostSuite, GetFeatureAlgorithmDataFormat) == WORD(2));
  CHECK(offsetof(PluginHostSuite, GetRawAnalyzerParameters) == WORD(3));
  CHECK(offsetof(PluginHostSuite, GetMediaAccessSuite) == WORD(4));
  CHECK(offsetof(PluginHostSuite, GetProgressStatus) == WORD(5));

  CHECK(sizeof(SFrac64) == 16);
  CHECK(sizeof(QorError) == 4);
  CHECK(QOR_PLUGIN_SUITE_VERSION == 1);
  CHECK(QOR_PLUGIN_SCHEMA_PROPERTY_LIST == 3);

  return LayoutCheckSummary();
}
