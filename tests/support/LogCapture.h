// Records every log entry through the replaceable source of the active sink.
//
// Installing a capture clears the logger's kept errors; destroying it restores the previous source
// and clears them again, so tests never see each other's messages.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Log.h"

namespace QOR {
namespace Test {

struct CapturedEntry {
  std::string component;  // the text before the first ": "
  std::string text;       // the whole message text
  UInt64 flags;
  UInt32 severity;
  UInt64 threadId;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedEntry> Entries() const;
  std::vector<std::string> Texts() const;
  // The number of entries whose text contains needle.
  size_t Count(const std::string& needle) const;
  bool Contains(const std::string& needle) const { return Count(needle) > 0; }
  void Clear();

  // The table the capture installs; tests may hand it on.
  LogProcessorSuite* Suite() { return &mSuite; }

 private:
  static LogProcessorSuite* Source();
  static SInt32 Record(LogProcessorSuite* suite, const LogEntry* entry);

  LogProcessorSuite mSuite;
  LogProcessorSource mPrevious;
  mutable std::mutex mMutex;
  std::vector<CapturedEntry> mEntries;
};

}  // namespace Test
}  // namespace QOR
