// The data cache file format: the facts that the file part, the cache object and the readers
// of record headers share.
//
// File layout (little-endian, no padding, no magic):
//   offset 0: SInt64 footer position (the file offset of the footer); -1 while the file is
//             unfinished (newly created, or being changed);
//   offset 8: the records in the order they were appended, each a 24-byte header
//             {UInt32 track key, UInt32 payload size S, Float64 time in seconds,
//              SInt64 next: data position of the track's next record, 0 for its last}
//             followed by S payload bytes;
//   footer:   UInt32 track count N; N entries {UInt32 key, UInt32 UID length L, L UID bytes, 0};
//             UInt32 metadata size M; M bytes of metadata (a property list; per track UID a node
//             holding "ProcessNext" {"Numerator", "Denominator"}).
// A data position is a file offset minus 8. Track keys are dense (0..N-1, in order of first use).
#pragma once

#include <cstring>

#include "LittleEndian.h"
#include "QORBasicTypes.h"

namespace QOR {

// Flush thresholds: the transactional wrapper's caches and a connection's open caches.
constexpr SInt32 kDataCacheTransactionalThreshold = 1048576;
constexpr SInt32 kDataCacheConnectionThreshold = 10485760;
// Bytes of a record header.
constexpr SInt64 kDataCacheRecordHeaderSize = 24;
// Bytes before the first record (the footer position field).
constexpr SInt64 kDataCacheHeaderSize = 8;
// The longest UID a track table may hold.
constexpr UInt32 kDataCacheMaxUidLength = 1023;
// The read-ahead block of the loader.
constexpr SInt64 kDataCacheLoadReadAhead = 20971520;
// The largest payload a read copies out.
constexpr SInt64 kDataCacheMaxReadPayload = 1073741824;
// The largest payload a record may carry.
constexpr SInt64 kDataCacheMaxPayload = 0x7FFFFFFF;

// A record header as stored (see the layout above).
struct DataCacheRecordHeader {
  UInt32 key = 0;
  UInt32 size = 0;
  Float64 seconds = 0;
  SInt64 next = 0;
};

// The header in the kDataCacheRecordHeaderSize bytes at inBytes.
inline DataCacheRecordHeader DecodeDataCacheRecordHeader(const UInt8* inBytes) {
  DataCacheRecordHeader header;
  header.key = GetU32(inBytes);
  header.size = GetU32(inBytes + 4);
  std::memcpy(&header.seconds, inBytes + 8, sizeof(header.seconds));
  header.next = GetS64(inBytes + 16);
  return header;
}

}  // namespace QOR
