/*
 * Checks objects that accessor functions share across the process. The request templates are
 * compared key by key and in order, repeated accessor calls must return the same address, and the
 * injected log storage pointer is set and then cleared. That pointer outlives a single test, so
 * the test that sets it also puts it back to null.
 */
#include "ProcessObjects.h"

#include <gtest/gtest.h>

#include "ConnectorRegistry.h"
#include "PropertyPointer.h"

namespace QOR {
namespace {

std::vector<std::string> TopLevelNames(const PropertyList& inList) {
  std::vector<std::string> names;
  // The cast only gives a non-const reference for counting and indexing; the list is read, not
  // changed.
  PropertyList& list = const_cast<PropertyList&>(inList);
  for (SInt32 i = 0; i < list.Count(); ++i) names.push_back(list[i].GetName());
  return names;
}

TEST(ProcessObjects, RequestTemplatesHoldTheirKeysInOrder) {
  const RequestTemplates& templates = GetRequestTemplates();
  EXPECT_EQ((std::vector<std::string>{"Name", "pFeatureUID"}),
            TopLevelNames(templates.mFeatureCall));
  EXPECT_STREQ("CallFeatureAlgorithmSync", templates.mFeatureCall["Name"].GetString());
  EXPECT_STREQ("dummy", templates.mFeatureCall["pFeatureUID"].GetString());

  EXPECT_EQ((std::vector<std::string>{"Name", "pFeatureUID"}),
            TopLevelNames(templates.mSchemaRequest));
  EXPECT_STREQ("GetParameterSchema", templates.mSchemaRequest["Name"].GetString());
  EXPECT_STREQ("dummy2", templates.mSchemaRequest["pFeatureUID"].GetString());

  EXPECT_EQ((std::vector<std::string>{"Name", "AssetReference", "RawAnalyzerUIDs"}),
            TopLevelNames(templates.mIngest));
  EXPECT_STREQ("Ingest", templates.mIngest["Name"].GetString());
  EXPECT_STREQ("dummy", templates.mIngest["AssetReference"].GetString());
  EXPECT_TRUE(templates.mIngest["RawAnalyzerUIDs"].IsNode());
  // An empty node is still a node: the key is present with no children.
  EXPECT_EQ(0, templates.mIngest["RawAnalyzerUIDs"].Count());
}

TEST(ProcessObjects, AreMadeOnceAndKept) {
  EXPECT_EQ(&GetAPILock(), &GetAPILock());
  EXPECT_EQ(&GetConnectorRegistry(), &GetConnectorRegistry());
  EXPECT_EQ(&GetRequestTemplates(), &GetRequestTemplates());
  EXPECT_EQ(&GetManagerOwner(), &GetManagerOwner());
}

TEST(ProcessObjects, InjectedLogStorageIsReplacedWhole) {
  LogProcessorSuite storage{};
  EXPECT_EQ(nullptr, GetInjectedLogStorage());
  SetInjectedLogStorage(&storage);
  EXPECT_EQ(&storage, GetInjectedLogStorage());
  // The storage is a local variable, so the pointer must be cleared before the test returns or it
  // would dangle.
  SetInjectedLogStorage(nullptr);
  EXPECT_EQ(nullptr, GetInjectedLogStorage());
}

}  // namespace
}  // namespace QOR
