/*
 * Appends the fields of a data cache file to one growing byte string, low byte first whatever the
 * host's byte order. The calls go in file order: Header, then the records, then Footer, which goes
 * back to fill in the header when that was left automatic. The builder methods return the builder,
 * so calls chain. ProcessNextEntry makes metadata bytes separately, for passing to Footer, and the
 * Read functions take values back out of finished bytes.
 */
#include "CacheFileBuilder.h"

#include <cstring>

namespace QOR {
namespace Test {
namespace {

constexpr uint32_t kMagic = 0x74AE9100u;
constexpr uint32_t kNode = 0;
constexpr uint32_t kName = 5;
constexpr uint32_t kInt64 = 11;
constexpr uint32_t kLevelEnd = 9;
constexpr uint32_t kLevelEndReserved = 0xAAAABBBBu;

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The length field counts the closing zero byte, so "Numerator" with its 9 letters is written with
// length 10.
void PutName(std::string& out, const std::string& name) {
  PutU32(out, kMagic + kName);
  PutU32(out, static_cast<uint32_t>(name.size() + 1));
  out += name;
  out.push_back('\0');
}

void PutInt64(std::string& out, int64_t value) {
  PutU32(out, kMagic + kInt64);
  PutU64(out, static_cast<uint64_t>(value));
}

void PutLevelEnd(std::string& out) {
  PutU32(out, kMagic + kLevelEnd);
  PutU32(out, kLevelEndReserved);
}

}  // namespace

// An automatic header is written as -1, eight 0xFF bytes, and stays so until a footer call patches
// it. Header has to be the first call, since the patch goes to offset 0.
CacheFileBuilder& CacheFileBuilder::Header(int64_t footerPosition) {
  mAutoHeader = footerPosition == kAutoHeader;
  return S64(mAutoHeader ? -1 : footerPosition);
}

CacheFileBuilder& CacheFileBuilder::Record(uint32_t key, double seconds,
                                           const std::string& payload, int64_t next) {
  RecordHeader(key, static_cast<uint32_t>(payload.size()), seconds, next);
  mBytes += payload;
  return *this;
}

CacheFileBuilder& CacheFileBuilder::RecordHeader(uint32_t key, uint32_t payloadSize,
                                                 double seconds, int64_t next) {
  U32(key);
  U32(payloadSize);
  F64(seconds);
  return S64(next);
}

CacheFileBuilder& CacheFileBuilder::Footer(const std::vector<Track>& tracks,
                                           const std::string& metadata) {
  return FooterWithMetadataSize(tracks, static_cast<uint32_t>(metadata.size()), metadata);
}

// The footer offset is taken before any footer byte is appended, so it points at the track count.
// It is a plain file offset, not a data position with the 8 header bytes taken off.
CacheFileBuilder& CacheFileBuilder::FooterWithMetadataSize(const std::vector<Track>& tracks,
                                                           uint32_t metadataSize,
                                                           const std::string& metadata) {
  const int64_t footer = static_cast<int64_t>(mBytes.size());
  if (mAutoHeader) PatchS64(0, footer);
  U32(static_cast<uint32_t>(tracks.size()));
  for (const Track& track : tracks) {
    U32(track.key);
    U32(static_cast<uint32_t>(track.uid.size()));
    mBytes += track.uid;
    mBytes.push_back('\0');
  }
  U32(metadataSize);
  mBytes += metadata;
  return *this;
}

CacheFileBuilder& CacheFileBuilder::U32(uint32_t value) {
  PutU32(mBytes, value);
  return *this;
}

CacheFileBuilder& CacheFileBuilder::S64(int64_t value) {
  PutU64(mBytes, static_cast<uint64_t>(value));
  return *this;
}

CacheFileBuilder& CacheFileBuilder::F64(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  PutU64(mBytes, bits);
  return *this;
}

CacheFileBuilder& CacheFileBuilder::Raw(const std::string& bytes) {
  mBytes += bytes;
  return *this;
}

// An offset past the end first grows the file with zero bytes, so the replacement covers exactly 8
// bytes and never changes the length otherwise.
CacheFileBuilder& CacheFileBuilder::PatchS64(size_t offset, int64_t value) {
  std::string le;
  PutU64(le, static_cast<uint64_t>(value));
  if (mBytes.size() < offset + 8) mBytes.resize(offset + 8, '\0');
  mBytes.replace(offset, 8, le);
  return *this;
}

std::string CacheFileBuilder::NewFileBytes() { return std::string(12, '\xFF'); }

// Nested nodes are built from the inside out because each node states its content size ahead of
// the content. That size leaves out the node's own 8-byte level end: the inner node holds 18 + 12
// + 20 + 12 = 62 bytes, and the outer one 20 + 8 + 62 + 8 = 98.
std::string CacheFileBuilder::ProcessNextEntry(const std::string& uid, int64_t numerator,
                                               int64_t denominator) {
  // Inner content: two named SInt64 values.
  std::string inner;
  PutName(inner, "Numerator");
  PutInt64(inner, numerator);
  PutName(inner, "Denominator");
  PutInt64(inner, denominator);
  // Outer content: the named inner node with its level end.
  std::string outer;
  PutName(outer, "ProcessNext");
  PutU32(outer, kMagic + kNode);
  PutU32(outer, static_cast<uint32_t>(inner.size()));
  outer += inner;
  PutLevelEnd(outer);
  std::string entry;
  PutName(entry, uid);
  PutU32(entry, kMagic + kNode);
  PutU32(entry, static_cast<uint32_t>(outer.size()));
  entry += outer;
  PutLevelEnd(entry);
  return entry;
}

// Going from the highest byte down lets each shift make room for the next. The cast to uint8_t
// stops a char of 0x80 or more from being sign-extended, and at() throws when the field runs past
// the end.
uint32_t CacheFileBuilder::ReadU32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes.at(offset + i));
  return value;
}

int64_t CacheFileBuilder::ReadS64(const std::string& bytes, size_t offset) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes.at(offset + i));
  return static_cast<int64_t>(value);
}

// The bits are copied rather than converted, so the exact stored double comes back, NaN included.
double CacheFileBuilder::ReadF64(const std::string& bytes, size_t offset) {
  const uint64_t bits = static_cast<uint64_t>(ReadS64(bytes, offset));
  double value = 0;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

}  // namespace Test
}  // namespace QOR
