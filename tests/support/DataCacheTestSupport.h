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

}  // namespace Test
}  // namespace QOR
