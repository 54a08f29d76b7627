// What the data cache tests share: a fixture that keeps its cache files in a fresh folder and
// captures the log, and the interleaved two-track file that the reading tests navigate.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CacheFileBuilder.h"
#include "DataCacheSample.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "UTF8String.h"

namespace QOR {
namespace Test {

class DataCacheFolderTest : public ::testing::Test {
 protected:
  // Files in the test's folder, "clip.bmf" unless another name is given.
  std::string PathText(const std::string& name = "clip.bmf") const { return mFolder / name; }
  UTF8String Path(const std::string& name = "clip.bmf") const { return UTF8String(PathText(name)); }
  std::string Bytes(const std::string& name = "clip.bmf") const { return mFolder.ReadFile(name); }
  void Write(const std::string& bytes, const std::string& name = "clip.bmf") const {
    mFolder.WriteFile(name, bytes);
  }
  static std::string Payload(const DataCacheSample& s) {
    return std::string(reinterpret_cast<const char*>(s.GetData()), static_cast<size_t>(s.GetSize()));
  }

  TempFolder mFolder;
  LogCapture mLog;
};

// Key 0 at 1, 2 and 3 s (payloads "t1", "t2", "t3", each record linked to the next) interleaved
// with key 1 at 1.5 s ("u1x"): records at data positions 0, 26, 53 and 79, then a footer naming
// the tracks given.
inline std::string InterleavedTracksFile(const std::vector<CacheFileBuilder::Track>& tracks) {
  CacheFileBuilder b;
  b.Header()
      .Record(0, 1.0, "t1", 26 + 27)
      .Record(1, 1.5, "u1x")
      .Record(0, 2.0, "t2", 26 + 27 + 26)
      .Record(0, 3.0, "t3")
      .Footer(tracks);
  return b.Bytes();
}

// Files named as a data cache that do not load and whose header does not mark them unfinished or
// corrupt: what a writer must refuse (answering 3) and leave byte for byte as it is. Each with
// the phrase the writer's log line gives for it.
struct DamagedCacheFile {
  const char* what;
  std::string bytes;
  const char* problem;
};
inline std::vector<DamagedCacheFile> DamagedCacheFiles() {
  CacheFileBuilder good;
  good.Header().Record(0, 1.0, "t1", 26).Record(0, 2.0, "t2").Footer({{0, "a"}});
  const std::string cache = good.Bytes();
  const size_t footer = static_cast<size_t>(CacheFileBuilder::ReadS64(cache, 0));
  auto flipped = [&](size_t offset, unsigned bit) {
    std::string bytes = cache;
    bytes[offset] = static_cast<char>(bytes[offset] ^ bit);
    return bytes;
  };
  const char* pastTheEnd = "its footer position lies past the end of the file";
  const char* badFooter = "its footer (track table or metadata) does not parse";
  return {
      {"a PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01", 24),
       pastTheEnd},
      {"a text file", "notes: buy milk, call the garage\n", pastTheEnd},
      {"a cache cut by one byte", cache.substr(0, cache.size() - 1), badFooter},
      {"a cache cut into its footer", cache.substr(0, footer + 4), pastTheEnd},
      {"a flipped bit in a record's size", flipped(8 + 4, 0x10),
       "its record scan does not end exactly at the footer"},
      {"a flipped bit in the track count", flipped(footer, 0x02), badFooter},
      {"a flipped bit in the track table", flipped(footer + 4, 0x04), badFooter},
  };
}

}  // namespace Test
}  // namespace QOR
