/*
 * Checks the rounding rule for block sizes and the growable byte buffer that relies on it. The
 * first tests pin the sizes that a request is rounded to and the answer when rounding overflows 32
 * bits. The rest follow a buffer through allocation, appending, resizing and removal from the
 * front, and check that a refused call leaves the content or size as it was.
 */
#include "ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace QOR {
namespace {

TEST(AllocateRounded, RoundsAsDocumented) {
  struct Case {
    UInt32 request;
    UInt32 rounded;
  };
  // Below 1 MiB a request rounds up to a power of two, at least 128, and an exact power stays.
  // From 1 MiB on it moves to the next multiple of 4096 strictly above it, so 1048576 becomes
  // 1052672. The last case really allocates 2 GiB.
  const Case cases[] = {
      {0, 128},           {1, 128},           {127, 128},         {128, 128},
      {129, 256},         {1000, 1024},       {65536, 65536},     {1048575, 1048576},
      {1048576, 1052672}, {1052672, 1056768}, {0x7FFFFFFFu, 0x80000000u},
  };
  for (const Case& c : cases) {
    UInt32 size = 1;
    void* block = AllocateRounded(c.request, &size);
    EXPECT_EQ(size, c.rounded) << c.request;
    EXPECT_EQ(RoundedBlockSize(c.request), c.rounded) << c.request;
    EXPECT_NE(block, nullptr) << c.request;
    // The caller owns the block and releases it with free.
    std::free(block);
  }
}

// Adding 4096 to 0xFFFFF000 gives 2^32, which does not fit in UInt32. The size is preset to 1 to
// show that failure writes a zero.
TEST(AllocateRounded, OverflowAnswersNullAndZero) {
  UInt32 size = 1;
  EXPECT_EQ(AllocateRounded(0xFFFFF000u, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(RoundedBlockSize(0xFFFFF000u), 0u);
}

// Fills a buffer to a given capacity and size by hand, then appends: outside bytes, or (fromSelf)
// the buffer's own first bytes, which must survive the growth that frees their block.
TEST(ByteBuffer, AppendGrowsToTheRoundedLargerOfTwiceAndNeeded) {
  struct Case {
    SInt32 capacity, size, append, expectedCapacity;
    bool fromSelf;
  };
  // For 128/100+50 the need is 150 and twice the capacity is 256, so 256 wins. From an empty
  // buffer the need of 5000 wins and rounds to 8192. An append that exactly fills the block, as
  // 64+64 in 128, does not grow it.
  const Case cases[] = {{128, 100, 50, 256, false},  {4096, 4000, 200, 8192, false},
                        {0, 0, 5000, 8192, false},   {128, 0, 128, 128, false},
                        {128, 100, 100, 256, true},  {128, 120, 60, 256, true},
                        {128, 64, 64, 128, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << "/" << c.size << "+" << c.append
                                    << (c.fromSelf ? " from itself" : ""));
    ByteBuffer buffer;
    if (c.capacity > 0) {
      ASSERT_EQ(buffer.Allocate(c.capacity), kQorError_NoError);
    }
    ASSERT_EQ(buffer.GetCapacity(), c.capacity);
    std::string expected;
    if (c.fromSelf) {
      for (SInt32 i = 0; i < c.size; ++i) expected.push_back(static_cast<char>('a' + i % 26));
      ASSERT_EQ(buffer.Append(expected.data(), c.size), kQorError_NoError);
      // The first fill must not grow the buffer, so that any growth comes from the append of its
      // own bytes.
      ASSERT_EQ(buffer.GetCapacity(), c.capacity);
      expected += expected.substr(0, static_cast<size_t>(c.append));
      ASSERT_EQ(buffer.Append(buffer.GetData(), c.append), kQorError_NoError);
    } else {
      // A null source appends zero bytes, which is why the expected text starts with '\0'
      // characters.
      ASSERT_EQ(buffer.Append(nullptr, c.size), kQorError_NoError);
      std::string payload(static_cast<size_t>(c.append), 'x');
      ASSERT_EQ(buffer.Append(payload.data(), c.append), kQorError_NoError);
      expected = std::string(static_cast<size_t>(c.size), '\0') + payload;
    }
    EXPECT_EQ(buffer.GetCapacity(), c.expectedCapacity);
    ASSERT_EQ(buffer.GetSize(), c.size + c.append);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()),
                          static_cast<size_t>(buffer.GetSize())),
              expected);
  }
}

TEST(ByteBuffer, AppendRefusesNegativeAndOverflowingCounts) {
  ByteBuffer buffer;
  ASSERT_EQ(buffer.Append("abc", 3), kQorError_NoError);
  EXPECT_EQ(buffer.Append("abc", -1), kQorError_InvalidParameter);
  // 3 + 0x7FFFFFFF exceeds SInt32, so the call must fail before it changes the buffer.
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
  // The limit is the rounded capacity of 1024, not the 1000 requested.
  EXPECT_EQ(buffer.SetSize(1025), kQorError_InvalidParameter);
  EXPECT_EQ(buffer.SetSize(-1), kQorError_InvalidParameter);
  EXPECT_EQ(buffer.GetSize(), 1024);
  // The same capacity again keeps the block and resets the size.
  UInt8* before = buffer.GetData();
  EXPECT_EQ(buffer.Allocate(1024), kQorError_NoError);
  EXPECT_EQ(buffer.GetData(), before);
  EXPECT_EQ(buffer.GetSize(), 0);
}

// Removing exactly the whole size is allowed and empties the buffer; 7 of 6 bytes or a negative
// count is refused and removes nothing.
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
