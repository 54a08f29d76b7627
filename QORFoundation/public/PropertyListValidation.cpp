// The structural check of property-list bytes from outside: it never logs and never reads past
// the given size.
#include "PropertyList.h"

#include <vector>

#include "PropertyListRecords.h"

namespace QOR {

using namespace PropertyListFormat;

// One pass over the records, with a stack of the nodes still open. On failure okBytes is the
// offset of the record at fault and error its text; on success okBytes is the whole size. Both may
// be null.
bool PropertyList::IsValidPropertyListData(const void* data, SInt32 size, SInt32* okBytes,
                                           UTF8String* error) {
  SInt64 reached = 0;
  const char* failure = nullptr;
  if (data == nullptr || size < 4) {
    failure = "number of bytes to check is too small to do anything useful";
  } else {
    const UInt8* bytes = static_cast<const UInt8*>(data);
    // The first word fixes the magic for the whole list. A later record with another magic fails
    // the range test on its type.
    const UInt32 magic = GetU32(bytes) & ~kCodeMask;
    if (magic != 0 && magic != kPropertyListMagic) {
      failure = "magic number does match any of the allowed values";
    } else {
      std::vector<SInt64> open;
      SInt64 at = 0;
      const SInt64 total = size;
      while (at < total) {
        // Set before the checks, so that a failure in any of them reports the start of this
        // record.
        reached = at;
        if (at + 4 > total) {
          failure = "unreasnable sizevalue fund";
          break;
        }
        const UInt32 type = GetU32(bytes + at);
        if (static_cast<SInt32>(type) < static_cast<SInt32>(magic) ||
            static_cast<SInt32>(type) >= static_cast<SInt32>(magic + kFirstRefusedCode)) {
          failure = "type value out of range";
          break;
        }
        const UInt32 code = type - magic;
        const SInt32 fixed = FixedSizeOfCode(code);
        if (fixed > 0) {
          if (at + 4 + fixed > total) {
            failure = "unreasnable sizevalue fund";
            break;
          }
          if (code == kLevelEnd) {
            if (GetU32(bytes + at + 4) == 0) {
              failure = "wrong value for reserved field in level-end hidden property";
              break;
            }
            if (open.empty()) {
              failure = "level end without begin found";
              break;
            }
            const SInt64 begin = open.back();
            open.pop_back();
            // The stored size covers the content without the begin record and the level end. For a
            // node at 0 with one 8-byte integer, the level end is at 16 and the stored size must
            // be 16 - 0 - 8 = 8.
            if (static_cast<SInt64>(GetU32(bytes + begin + 4)) != at - begin - 8) {
              failure = "actual size of container does not match stored size value";
              break;
            }
          }
          at += 4 + fixed;
          continue;
        }
        if (at + 8 > total) {
          failure = "unreasnable sizevalue fund";
          break;
        }
        // Read as signed, so a size of 2^31 or more turns negative and is refused. The sum after
        // it is taken in 64 bits and cannot overflow.
        const SInt32 stored = static_cast<SInt32>(GetU32(bytes + at + 4));
        if (stored < 0 || at + 8 + stored > total) {
          failure = "unreasnable sizevalue fund";
          break;
        }
        if (IsContainerCode(code)) {
          // The loop goes on inside the node, so its content gets the same checks. The size word
          // is compared when the level end or the end of the data is met.
          open.push_back(at);
          at += 8;
          continue;
        }
        if ((code == kString || code == kName) && (stored < 1 || bytes[at + 8 + stored - 1] != 0)) {
          failure = "string or name without terminating NUL found";
          break;
        }
        at += 8 + stored;
      }
      // A node still open at the end must count exactly the bytes behind its begin record.
      while (failure == nullptr && !open.empty()) {
        const SInt64 begin = open.back();
        open.pop_back();
        if (static_cast<SInt64>(GetU32(bytes + begin + 4)) != total - begin - 8) {
          // The fault lies in the begin record, so the reported offset moves back from the last
          // record to it.
          reached = begin;
          failure = "actual size of container does not match stored size value";
        }
      }
    }
  }
  if (failure != nullptr) {
    if (okBytes != nullptr) *okBytes = static_cast<SInt32>(reached);
    if (error != nullptr) *error = UTF8String(failure);
    return false;
  }
  if (okBytes != nullptr) *okBytes = size;
  return true;
}

}  // namespace QOR
