#include "LogFile.h"

#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "ModuleLoading.h"
#include "Paths.h"
#include "PlatformSystem.h"
#include "SystemInfo.h"

namespace QOR {
namespace {

constexpr char kMarkerName[] = "log.txt";
constexpr SInt32 kFieldWidth = 47;        // 60 minus "===== ", ": " and "====="
constexpr SInt32 kLongTextValue = 36;     // a text value this long ends its line at once
constexpr char kLineEnd[] = "\r\n";

// No static std::string: a header may be written late in the process, after static destruction.
std::string RuleLine() { return std::string(60, '=') + kLineEnd; }

SInt32 CharacterCount(const UTF8String& text) {
  const SInt32 characters = text.length();
  return characters >= 0 ? characters : text.GetByteLength();
}

std::string Blanks(SInt32 count) {
  return count > 0 ? std::string(static_cast<size_t>(count), ' ') : std::string();
}

}  // namespace

LogProcessorFileSystem::LogProcessorFileSystem(bool requireSwitchFile)
    : mRequireSwitchFile(requireSwitchFile) {
  UTF8String folder;
  UTF8String name;
  // Without a folder there is no log: a file is never placed relative to wherever the process
  // happens to run.
  if (!GetLogFolder(folder) || !GetLogFileName(name)) return;
  Open(folder + name);
}

LogProcessorFileSystem::~LogProcessorFileSystem() {
  // While this thread writes to a log file its streams stay quiet, and entries made meanwhile
  // are dropped instead of coming back into the file.
  FileStream::QuietScope quiet;
  mFile.close();
}

bool LogProcessorFileSystem::Open(const UTF8String& path) {
  // While this thread writes to a log file its streams stay quiet, and entries made meanwhile
  // are dropped instead of coming back into the file.
  FileStream::QuietScope quiet;
  if (mFile.is_open()) mFile.close();
  UTF8String marker = GetParentFolder(path);
  AppendPathSeparator(marker);
  marker += UTF8String(kMarkerName);
  if (mRequireSwitchFile && !FileStream::Exists(marker.c_str())) return false;

  mFile.open(path.c_str(), FileStream::In | FileStream::Out | FileStream::Ate);
  if (!mFile.is_open()) mFile.open(path.c_str(), FileStream::Out);
  if (!mFile.is_open()) {
    const UTF8String stem = RemoveFileExtension(path);
    const UTF8String extension = GetFileExtension(path);
    for (SInt32 number = 2; number <= kMaxLogFileFallback && !mFile.is_open(); ++number) {
      const UTF8String fallback = stem + UTF8String("_") + ToString(number) + UTF8String(".") + extension;
      mFile.open(fallback.c_str(), FileStream::Out);
    }
  }
  if (!mFile.is_open()) return false;

  SInt64 size = 0;
  bool placed;
  if (mFile.size(&size) == kQorError_NoError && size <= kMaxContinuedLogFileSize) {
    placed = mFile.seekg(0, FileStream::SeekEnd) == kQorError_NoError;
  } else {
    placed = mFile.seekg(0, FileStream::SeekBeg) == kQorError_NoError &&
             mFile.SetEndOfFile() == kQorError_NoError;
  }
  // A file that cannot be placed at its end or take its header is no log: lines written
  // anywhere else would land inside earlier text.
  if (!placed) {
    mFile.close();
    return false;
  }
  return WriteHeader();
}

void LogProcessorFileSystem::Log(const LogEntry* entry) {
  if (entry == nullptr || FileStream::QuietScope::IsActive() || !mFile.is_open()) return;
  // While this thread writes to a log file its streams stay quiet, and entries made meanwhile
  // are dropped instead of coming back into the file.
  FileStream::QuietScope quiet;
  const size_t length = strnlen(entry->message, sizeof(entry->message));
  char line[sizeof(entry->message) + 2];
  std::memcpy(line, entry->message, length);
  line[length] = '\r';
  line[length + 1] = '\n';
  std::lock_guard<std::mutex> lock(mWriteLock);
  mFile.write(line, static_cast<UInt32>(length + 2));
}

bool LogProcessorFileSystem::WriteText(const std::string& text) {
  // While this thread writes to a log file its streams stay quiet, and entries made meanwhile
  // are dropped instead of coming back into the file.
  FileStream::QuietScope quiet;
  std::lock_guard<std::mutex> lock(mWriteLock);
  return mFile.write(text.data(), static_cast<UInt32>(text.size())) == kQorError_NoError;
}

bool LogProcessorFileSystem::WriteHeader() {
  if (!mFile.is_open()) return false;
  std::string header;
  {
    FileStream::QuietScope quiet;
    if (mFile.tellg() > 0) header += "\r\n\r\n\r\n";
  }
  header += RuleLine();
  header += FormatHeaderField("Timestamp", UTF8String(Platform::LocalTimeText()));
  header += FormatHeaderField("Bundle Name", OSGetModuleFilePath(OSGetMainModuleHandle()));
  header += FormatHeaderFieldInt("ProcessID", static_cast<SInt32>(Platform::ProcessId()));
  header += FormatHeaderFieldInt("CPU Count", GetCPUCount());
  header += RuleLine();
  if (WriteText(header)) return true;
  FileStream::QuietScope quiet;
  mFile.close();
  return false;
}

void LogProcessorFileSystem::WriteHeaderField(const UTF8String& key, const UTF8String& value) {
  WriteText(FormatHeaderField(key, value));
}

void LogProcessorFileSystem::WriteHeaderFieldInt(const UTF8String& key, SInt32 value) {
  WriteText(FormatHeaderFieldInt(key, value));
}

std::string LogProcessorFileSystem::FormatHeaderField(const UTF8String& key,
                                                      const UTF8String& value) {
  std::string line = std::string("===== ") + key.c_str() + ": " + value.c_str();
  const SInt32 valueLength = CharacterCount(value);
  if (valueLength >= kLongTextValue) return line + kLineEnd;
  return line + Blanks(kFieldWidth - CharacterCount(key) - valueLength) + "=====" + kLineEnd;
}

std::string LogProcessorFileSystem::FormatHeaderFieldInt(const UTF8String& key, SInt32 value) {
  const std::string number = std::to_string(value);
  return std::string("===== ") + key.c_str() + ": " + number +
         Blanks(kFieldWidth - CharacterCount(key) - static_cast<SInt32>(number.size())) + "=====" +
         kLineEnd;
}

bool DebugLogFormat::Format(const UInt64* start, LogEntry* out, const LogEntry* in) {
  if (out == nullptr || in == nullptr) return false;
  char text[sizeof(in->message)];
  std::memcpy(text, in->message, sizeof(text));
  text[sizeof(text) - 1] = '\0';
  *out = *in;
  const UInt64 counter = static_cast<UInt64>(in->counter);
  const UInt64 begin = start != nullptr ? *start : 0;
  const UInt64 elapsed = counter > begin ? counter - begin : begin - counter;
  const UTF8String time = FormatElapsedTime(elapsed);
  return FormatLogMessage(out->message, "%s %s [%#016llx]", time.c_str(), text,
                          static_cast<unsigned long long>(in->threadId));
}

UTF8String FormatElapsedTime(UInt64 ticks) {
  const SInt64 nanoseconds = CounterTicksToNanoseconds(ticks);
  const Float64 seconds = static_cast<Float64>(nanoseconds) * 1e-9;
  SInt64 whole = static_cast<SInt64>(seconds);
  SInt64 milliseconds = static_cast<SInt64>((seconds - static_cast<Float64>(whole)) * 1000.0);
  if (whole < 0) whole = 0;
  if (milliseconds < 0) milliseconds = 0;
  const SInt64 totalMinutes = whole / 60;
  const SInt64 secondsPart = whole - 60 * totalMinutes;
  const SInt64 hours = totalMinutes / 60;
  const SInt64 minutes = totalMinutes - 60 * hours;
  char text[96];
  std::snprintf(text, sizeof(text), "[%03lld:%02lld:%02lld:%03lld]", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(secondsPart),
                static_cast<long long>(milliseconds));
  return UTF8String(text);
}

bool GetLogFolder(UTF8String& out) {
  UTF8String folder;
  if (!FileStream::GetSpecialFolderPath(kCSIDL_AppData, 0, folder)) return false;
  AppendPathSeparator(folder);
  out = folder + UTF8String(kApplicationDataFolderName);
  return true;
}

bool GetLogFileName(UTF8String& out) {
  const UTF8String path = OSGetModuleFilePath(OSGetMainModuleHandle());
  if (path.empty()) return false;
  const UTF8String name = GetFileName(path);
  UTF8String stem = RemoveFileExtension(name);
  if (stem.empty()) stem = name;
  out = stem + UTF8String(".log");
  return true;
}

}  // namespace QOR
