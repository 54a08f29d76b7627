/*
 * Keeps, per thread, a pointer to a counter the caller owns and adds reported bytes to it without
 * a lock; the counter must stay alive while it is set.
 */
#include "CodecMemory.h"

namespace QOR {
namespace ImageEncoding {
namespace {

thread_local CodecMemoryCounter* tCounter = nullptr;

}  // namespace

CodecMemoryCounter* SetCodecMemoryCounter(CodecMemoryCounter* inCounter) {
  CodecMemoryCounter* const previous = tCounter;
  tCounter = inCounter;
  return previous;
}

void CountCodecMemory(SInt64 inBytes) {
  CodecMemoryCounter* const counter = tCounter;
  if (counter == nullptr) return;
  counter->current += inBytes;
  if (counter->current > counter->peak) counter->peak = counter->current;
}

}  // namespace ImageEncoding
}  // namespace QOR
