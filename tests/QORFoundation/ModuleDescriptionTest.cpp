/*
 * Checks that a module description hands back the three texts it was built from, and that an empty
 * name or path is reported in the log without stopping the construction.
 */
#include "ModuleDescription.h"

#include <gtest/gtest.h>

#include "LogCapture.h"

namespace QOR {
namespace {

TEST(ModuleDescription, KeepsItsTexts) {
  ::QOR::Test::LogCapture log;
  const ModuleDescription description("com.x.a", "One", "/p/one.dll");
  EXPECT_EQ(description.GetUID(), UTF8String("com.x.a"));
  EXPECT_EQ(description.GetName(), UTF8String("One"));
  EXPECT_EQ(description.GetPath(), UTF8String("/p/one.dll"));
  EXPECT_TRUE(log.Entries().empty());
}

TEST(ModuleDescription, EmptyNameOrPathFailsItsAssertionButIsBuilt) {
  ::QOR::Test::LogCapture log;
  // The identifier is empty as well, yet no assertion is expected for it: a scan without a filter
  // lists modules that have none.
  const ModuleDescription description("", "", "");
  EXPECT_TRUE(description.GetUID().empty());
  EXPECT_EQ(log.Count("ASSERT FAILED: !inName.empty()"), 1u);
  EXPECT_EQ(log.Count("ASSERT FAILED: !inPath.empty()"), 1u);
  for (const ::QOR::Test::CapturedEntry& entry : log.Entries()) EXPECT_EQ(entry.component, "QORFoundation");
}

}  // namespace
}  // namespace QOR
