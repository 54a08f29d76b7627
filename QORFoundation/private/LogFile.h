// The log file and its line format: the default log chain is a formatter (DebugLogFormat) in
// front of a LogProcessorFileSystem.
//
// The file lives in "Keldo/QOR/" under the application-data folder and is named after the host
// executable ("<name without extension>.log"); it is written only while the marker "log.txt"
// exists in that folder when the sink is made. A file of more than 16 MiB is emptied when opened;
// a smaller one is continued. When the file is held by another sink (of this or another process)
// the fallback names "<name>_2.log" ... "<name>_100.log" are tried. Each opening writes a header
// block; each entry becomes one line ending with CRLF.
#pragma once

#include <mutex>
#include <string>

#include "FileStream.h"
#include "Log.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

constexpr SInt64 kMaxContinuedLogFileSize = 16777216;
constexpr SInt32 kMaxLogFileFallback = 100;

class LogProcessorFileSystem : public LogProcessor {
 public:
  // Builds the path (GetLogFolder, GetLogFileName) and opens it; the system makes it with true.
  explicit LogProcessorFileSystem(bool requireSwitchFile);
  ~LogProcessorFileSystem() override;

  // True when a file was opened (see LogFile.cpp).
  bool Open(const UTF8String& path);
  // Appends the entry's text and CRLF when the file is open. Entries logged while this sink is
  // writing, on the same thread, are dropped.
  void Log(const LogEntry* entry) override;

  bool IsOpen() const { return mFile.is_open(); }
  // The path of the open file (a fallback name when the file itself was held).
  UTF8String GetOpenPath() const { return mFile.GetFilename(); }

  // Writes the header block; false (the file then closed) when it could not be written whole.
  bool WriteHeader();
  void WriteHeaderField(const UTF8String& key, const UTF8String& value);
  void WriteHeaderFieldInt(const UTF8String& key, SInt32 value);
  // A field line: "===== <key>: <value>", blanks and "=====" up to 60 characters, CRLF. A text
  // value of 36 characters or more ends the line right after itself.
  static std::string FormatHeaderField(const UTF8String& key, const UTF8String& value);
  static std::string FormatHeaderFieldInt(const UTF8String& key, SInt32 value);

 private:
  bool WriteText(const std::string& text);

  FileStream mFile;
  bool mRequireSwitchFile;
  std::mutex mWriteLock;  // a leaf lock: nothing is called while it is held that could log
};

// The formatter's step: out becomes a copy of in whose text is
// "[hhh:mm:ss:mmm] <text> [0x<14 hexadecimal digits of the thread>]", the time elapsed since
// *start. False when the line would not fit the entry.
struct DebugLogFormat {
  static bool Format(const UInt64* start, LogEntry* out, const LogEntry* in);
};

// "[hhh:mm:ss:mmm]" for a count of performance-counter ticks.
UTF8String FormatElapsedTime(UInt64 ticks);

// The log folder, "<application data>/Keldo/QOR/"; false (out unchanged) when unknown.
bool GetLogFolder(UTF8String& out);
// "<executable name without extension>.log" (a name without "." is used whole); false when the
// executable's path is unknown.
bool GetLogFileName(UTF8String& out);

}  // namespace QOR
