// A byte builder for data cache files, the source of the golden files in the tests.
//
// It knows the file layout and nothing of the library's code: an 8-byte header (the footer's file
// offset), records of a 24-byte header (key, payload size, time in seconds, next link) and a
// payload, then the footer (track count, one entry per track: key, UID length, UID bytes and a
// zero, then the metadata size and bytes). Every number is little-endian. Nothing is checked, so a
// test can build damaged files as easily as good ones.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QOR {
namespace Test {

class CacheFileBuilder {
 public:
  struct Track {
    uint32_t key;
    std::string uid;
  };

  // The 8-byte header; kAutoHeader is patched by Footer with the footer's offset.
  static constexpr int64_t kAutoHeader = INT64_MIN;
  CacheFileBuilder& Header(int64_t footerPosition = kAutoHeader);

  // One record at the current end; answers the builder. Position() before the call is its data
  // position. next is the data position of the track's next record, 0 for none.
  CacheFileBuilder& Record(uint32_t key, double seconds, const std::string& payload,
                           int64_t next = 0);
  // A record header claiming a payload size other than the bytes that follow.
  CacheFileBuilder& RecordHeader(uint32_t key, uint32_t payloadSize, double seconds, int64_t next);

  // The footer at the current end (patching an automatic header), with the tracks in the order
  // given and the metadata bytes (size 0 when empty).
  CacheFileBuilder& Footer(const std::vector<Track>& tracks, const std::string& metadata = "");
  // A footer whose metadata size field says metadataSize while metadata bytes follow.
  CacheFileBuilder& FooterWithMetadataSize(const std::vector<Track>& tracks, uint32_t metadataSize,
                                           const std::string& metadata);

  // Raw little-endian values at the end.
  CacheFileBuilder& U32(uint32_t value);
  CacheFileBuilder& S64(int64_t value);
  CacheFileBuilder& F64(double value);
  CacheFileBuilder& Raw(const std::string& bytes);
  // Overwrites 8 bytes at a file offset.
  CacheFileBuilder& PatchS64(size_t offset, int64_t value);

  // The data position of the next record (file size so far minus 8).
  int64_t Position() const { return static_cast<int64_t>(mBytes.size()) - 8; }
  const std::string& Bytes() const { return mBytes; }
  size_t Size() const { return mBytes.size(); }

  // The 12 bytes of a newly created file: 0xFF x 12.
  static std::string NewFileBytes();

  // Property-list bytes (magic 0x74AE9100) of one metadata entry: a node named uid holding the
  // node "ProcessNext" with the SInt64 values "Numerator" and "Denominator".
  static std::string ProcessNextEntry(const std::string& uid, int64_t numerator,
                                      int64_t denominator);

  // Little-endian readers for checking files.
  static uint32_t ReadU32(const std::string& bytes, size_t offset);
  static int64_t ReadS64(const std::string& bytes, size_t offset);
  static double ReadF64(const std::string& bytes, size_t offset);

 private:
  std::string mBytes;
  bool mAutoHeader = false;
};

}  // namespace Test
}  // namespace QOR
