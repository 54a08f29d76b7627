#include "ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace QOR {
namespace {

TEST(AllocateRounded, RoundsAsDocumented) {
  struct Case {
    UInt32 request;
    UInt32 rounded;
  };
  const Case cases[] = {
      {0, 128},           {1, 128},           {127, 128},         {128, 128},
      {129, 256},         {1000, 1024},       {65536, 65536},     {1048575, 1048576},
      {1048576, 1052672}, {1052672, 1056768}, {0x7FFFFFFFu, 0x80000000u},
  };
  for (const Case& c : cases) {
    UInt32 size = 1;
    void* block = AllocateRounded(c.request, &size);
    EXPECT_EQ(size, c.rounded) << c.request;
    EXPECT_NE(block, nullptr) << c.request;
    std::free(block);
  }
}

TEST(AllocateRounded, OverflowAnswersNullAndZero) {
  UInt32 size = 1;
  EXPECT_EQ(AllocateRounded(0xFFFFF000u, &size), nullptr);
  EXPECT_EQ(size, 0u);
}

// Fills a buffer to a given capacity and size by hand, then appends.
TEST(ByteBuffer, AppendGrowsToTheRoundedLargerOfTwiceAndNeeded) {
  struct Case {
    SInt32 capacity, size, append, expectedCapacity;
  };
  const Case cases[] = {{128, 100, 50, 256}, {4096, 4000, 200, 8192}, {0, 0, 5000, 8192},
                        {128, 0, 128, 128}};
  for (const Case& c : cases) {
    ByteBuffer buffer;
    if (c.capacity > 0) {
      ASSERT_EQ(buffer.Allocate(c.capacity), kQorError_NoError);
    }
    ASSERT_EQ(buffer.GetCapacity(), c.capacity);
    ASSERT_EQ(buffer.Append(nullptr, c.size), kQorError_NoError);
    std::string payload(static_cast<size_t>(c.append), 'x');
    ASSERT_EQ(buffer.Append(payload.data(), c.append), kQorError_NoError);
    EXPECT_EQ(buffer.GetCapacity(), c.expectedCapacity);
    EXPECT_EQ(buffer.GetSize(), c.size + c.append);
    EXPECT_EQ(buffer.GetData()[0], c.size > 0 ? 0 : 'x');
    EXPECT_EQ(buffer.GetData()[buffer.GetSize() - 1], 'x');
  }
}

TEST(ByteBuffer, AppendRefusesNegativeAndOverflowingCounts) {
  ByteBuffer buffer;
  ASSERT_EQ(buffer.Append("abc", 3), kQorError_NoError);
  EXPECT_EQ(buffer.Append("abc", -1), kQorError_InvalidParameter);
  EXPECT_EQ(buffer.Append(nullptr, 0x7FFFFFFF), kQorError_OutOfMemory);
  EXPECT_EQ(buffer.GetSize(), 3);
  EXPECT_EQ(std::memcmp(buffer.GetData(), "abc", 3), 0);
}

TEST(ByteBuffer, AllocateAndSetSize) {
  ByteBuffer buffer;
  ASSERT_EQ(buffer.Allocate(1000), kQorError_NoError);
  EXPECT_EQ(buffer.GetCapacity(), 1024);
  EXPECT_EQ(buffer.GetSize(), 0);
  EXPECT_EQ(buffer.SetSize(1024), kQorError_NoError);
  EXPECT_EQ(buffer.SetSize(1025), kQorError_InvalidParameter);
  EXPECT_EQ(buffer.SetSize(-1), kQorError_InvalidParameter);
  EXPECT_EQ(buffer.GetSize(), 1024);
  // The same capacity again keeps the block and resets the size.
  UInt8* before = buffer.GetData();
  EXPECT_EQ(buffer.Allocate(1024), kQorError_NoError);
  EXPECT_EQ(buffer.GetData(), before);
  EXPECT_EQ(buffer.GetSize(), 0);
}

TEST(ByteBuffer, RemoveFront) {
  struct Case {
    SInt32 remove;
    QorError result;
    const char* remaining;
  };
  const Case cases[] = {{0, kQorError_NoError, "abcdef"}, {2, kQorError_NoError, "cdef"},
                        {6, kQorError_NoError, ""},       {7, kQorError_InvalidParameter, "abcdef"},
                        {-1, kQorError_InvalidParameter, "abcdef"}};
  for (const Case& c : cases) {
    ByteBuffer buffer;
    ASSERT_EQ(buffer.Append("abcdef", 6), kQorError_NoError);
    EXPECT_EQ(buffer.RemoveFront(c.remove), c.result) << c.remove;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()),
                          static_cast<size_t>(buffer.GetSize())),
              c.remaining)
        << c.remove;
  }
}

}  // namespace
}  // namespace QOR
