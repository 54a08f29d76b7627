/*
 * Checks that the string class links and counts two ASCII characters.
 */
#include <gtest/gtest.h>
#include "UTF8String.h"
TEST(Smoke, Builds) { EXPECT_EQ(QOR::UTF8String("ab").length(), 2); }
