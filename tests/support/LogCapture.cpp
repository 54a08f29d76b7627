/*
 * Diverts log entries into memory by registering Source while a capture lives. Source finds the
 * current capture through gActive and hands out its mSuite, whose context pointer leads Record
 * back to the object. Record and the readers share mMutex, so entries can be queried while other
 * threads log.
 */
#include "LogCapture.h"

#include <atomic>
#include <cstring>

namespace QOR {
namespace Test {
namespace {
std::atomic<LogCapture*> gActive{nullptr};
}

LogCapture::LogCapture() {
  mSuite.context = this;
  mSuite.Log = &LogCapture::Record;
  GetLogger()->ClearMessages();
  // Set before Source is registered, so that a lookup made right after finds this capture, not the
  // dropping suite.
  gActive.store(this);
  mPrevious = SetLogProcessorSource(&LogCapture::Source);
}

LogCapture::~LogCapture() {
  SetLogProcessorSource(mPrevious);
  gActive.store(nullptr);
  GetLogger()->ClearMessages();
}

LogProcessorSuite* LogCapture::Source() {
  LogCapture* active = gActive.load();
  return active != nullptr ? &active->mSuite : GetDroppingLogProcessorSuite();
}

SInt32 LogCapture::Record(LogProcessorSuite* suite, const LogEntry* entry) {
  LogCapture* self = static_cast<LogCapture*>(suite->context);
  CapturedEntry captured;
  // strnlen stops at the array's end, so a message that fills it without a terminator is not
  // overrun.
  captured.text.assign(entry->message, strnlen(entry->message, sizeof(entry->message)));
  const size_t colon = captured.text.find(": ");
  // "A: b: c" gives "A"; a text without ": " gives an empty component.
  captured.component = colon == std::string::npos ? std::string() : captured.text.substr(0, colon);
  captured.flags = entry->flags;
  captured.severity = entry->severity;
  captured.threadId = entry->threadId;
  std::lock_guard<std::mutex> lock(self->mMutex);
  self->mEntries.push_back(std::move(captured));
  return 0;
}

std::vector<CapturedEntry> LogCapture::Entries() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mEntries;
}

std::vector<std::string> LogCapture::Texts() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::string> texts;
  for (const CapturedEntry& entry : mEntries) texts.push_back(entry.text);
  return texts;
}

size_t LogCapture::Count(const std::string& needle) const {
  std::lock_guard<std::mutex> lock(mMutex);
  size_t count = 0;
  for (const CapturedEntry& entry : mEntries) {
    if (entry.text.find(needle) != std::string::npos) ++count;
  }
  return count;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mEntries.clear();
}

}  // namespace Test
}  // namespace QOR
