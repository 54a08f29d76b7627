/*
 * Encodes and decodes little-endian property-list records: a type word, which is the magic plus a
 * code in its low six bits, then a fixed value or a size word with that many bytes. The Put
 * functions build on QorPL_Append, which grows one heap block, and QorPL_BeginNode and
 * QorPL_EndNode must be paired, since a begin record's size is filled in when its node ends. The
 * read side works over bytes the caller keeps: RecordLength checks one record against the block,
 * ValueEnd and WalkLevel step along with it, and the lookups return pointers into those bytes.
 */
#include "QorCPropertyList.h"

#include <stdlib.h>
#include <string.h>

/* Expects a QorPLBytes zeroed before first use, because realloc on null data allocates the first
   block. Capacity begins at 64 and doubles until the bytes fit: with 60 bytes stored, adding 10
   moves it from 64 to 128. Growth can move the block, so keep offsets into it, not pointers. */
int QorPL_Append(QorPLBytes* bytes, const void* data, int32_t count) {
  if (count <= 0) return 1;
  if (bytes->size + count > bytes->capacity) {
    int32_t capacity = bytes->capacity < 64 ? 64 : bytes->capacity;
    while (capacity < bytes->size + count) capacity *= 2;
    /* The result goes to a separate variable because a failed realloc leaves the old block
       allocated, and bytes->data must still own it. */
    uint8_t* grown = (uint8_t*)realloc(bytes->data, (size_t)capacity);
    if (grown == NULL) return 0;
    bytes->data = grown;
    bytes->capacity = capacity;
  }
  if (data != NULL) {
    memcpy(bytes->data + bytes->size, data, (size_t)count);
  } else {
    memset(bytes->data + bytes->size, 0, (size_t)count);
  }
  bytes->size += count;
  return 1;
}

void QorPL_Free(QorPLBytes* bytes) {
  free(bytes->data);
  memset(bytes, 0, sizeof(*bytes));
}

uint32_t QorPL_ReadU32(const uint8_t* at) {
  return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) |
         ((uint32_t)at[3] << 24);
}

static void WriteU32At(uint8_t* at, uint32_t value) {
  at[0] = (uint8_t)value;
  at[1] = (uint8_t)(value >> 8);
  at[2] = (uint8_t)(value >> 16);
  at[3] = (uint8_t)(value >> 24);
}

void QorPL_PutU32(QorPLBytes* bytes, uint32_t value) {
  uint8_t le[4];
  WriteU32At(le, value);
  QorPL_Append(bytes, le, 4);
}

void QorPL_PutSized(QorPLBytes* bytes, uint32_t code, const void* data, int32_t size) {
  QorPL_PutU32(bytes, QOR_PROPERTY_LIST_MAGIC + code);
  QorPL_PutU32(bytes, (uint32_t)size);
  QorPL_Append(bytes, data, size);
}

void QorPL_PutName(QorPLBytes* bytes, const char* name) {
  if (name == NULL) return;
  QorPL_PutSized(bytes, kPropertyCode_Name, name, (int32_t)strlen(name) + 1);
}

void QorPL_PutInt32(QorPLBytes* bytes, const char* name, int32_t value) {
  QorPL_PutName(bytes, name);
  QorPL_PutU32(bytes, QOR_PROPERTY_LIST_MAGIC + kPropertyCode_SInt32);
  QorPL_PutU32(bytes, (uint32_t)value);
}

void QorPL_PutBool(QorPLBytes* bytes, const char* name, int value) {
  QorPL_PutName(bytes, name);
  QorPL_PutU32(bytes, QOR_PROPERTY_LIST_MAGIC + kPropertyCode_Bool);
  QorPL_PutU32(bytes, value ? 1u : 0u);
}

void QorPL_PutDouble(QorPLBytes* bytes, const char* name, double value) {
  uint64_t bits;
  /* The bits are copied unchanged and then sent low word first: 1.0 goes out as 0x00000000
     followed by 0x3FF00000. */
  memcpy(&bits, &value, sizeof(bits));
  QorPL_PutName(bytes, name);
  QorPL_PutU32(bytes, QOR_PROPERTY_LIST_MAGIC + kPropertyCode_Float64);
  QorPL_PutU32(bytes, (uint32_t)bits);
  QorPL_PutU32(bytes, (uint32_t)(bits >> 32));
}

void QorPL_PutString(QorPLBytes* bytes, const char* name, const char* value) {
  QorPL_PutName(bytes, name);
  QorPL_PutSized(bytes, kPropertyCode_String, value, (int32_t)strlen(value) + 1);
}

void QorPL_PutBinary(QorPLBytes* bytes, const char* name, const void* data, int32_t size) {
  QorPL_PutName(bytes, name);
  QorPL_PutSized(bytes, kPropertyCode_Binary, data, size);
}

void QorPL_BeginNode(QorPLBytes* bytes, const char* name) {
  QorPL_PutName(bytes, name);
  /* Offsets are noted for the first 16 nesting levels; deeper nodes still count in depth so that
     ends stay matched, but their size word stays 0. The readers here find a node's end by its
     level end, not by that word. */
  if (bytes->depth < (int32_t)(sizeof(bytes->openNodes) / sizeof(bytes->openNodes[0]))) {
    bytes->openNodes[bytes->depth] = bytes->size;
  }
  ++bytes->depth;
  QorPL_PutU32(bytes, QOR_PROPERTY_LIST_MAGIC + kPropertyCode_NodeBegin);
  QorPL_PutU32(bytes, 0);
}

void QorPL_EndNode(QorPLBytes* bytes) {
  if (bytes->depth <= 0) return;
  --bytes->depth;
  if (bytes->depth < (int32_t)(sizeof(bytes->openNodes) / sizeof(bytes->openNodes[0])) &&
      bytes->data != NULL) {
    int32_t begin = bytes->openNodes[bytes->depth];
    /* Runs before the level end is appended, so the size covers the content alone: a node begun at
       0 with one unnamed Int32 inside reaches 16, giving 16 - 0 - 8 = 8. */
    WriteU32At(bytes->data + begin + 4, (uint32_t)(bytes->size - begin - 8));
  }
  QorPL_PutU32(bytes, QOR_PROPERTY_LIST_MAGIC + kPropertyCode_LevelEnd);
  QorPL_PutU32(bytes, QOR_PROPERTY_LEVEL_END_RESERVED);
}

/* The length of the record at offset (a node's begin record only), or -1 when it does not fit. */
static int64_t RecordLength(const uint8_t* data, int64_t size, int64_t offset, uint32_t magic) {
  /* A record has at least two words, so callers may read the type and the word after it once this
     function has returned a length. */
  if (offset + 8 > size) return -1;
  uint32_t type = QorPL_ReadU32(data + offset);
  if ((type & ~63u) != magic) return -1;
  switch (type & 63u) {
    case kPropertyCode_NodeBegin:
    case kPropertyCode_Container:
    case kPropertyCode_SInt32:
    case kPropertyCode_UInt32:
    case kPropertyCode_LevelEnd:
    case kPropertyCode_Bool:
      return 8;
    case kPropertyCode_Float64:
    case kPropertyCode_SInt64:
    case kPropertyCode_Fixed12:
      return offset + 12 <= size ? 12 : -1;
    default: {
      /* Added in 64 bits, so a size word of 0xFFFFFFFF gives 4294967303 and fails the bounds test
         instead of wrapping to a small length. */
      int64_t length = 8 + (int64_t)QorPL_ReadU32(data + offset + 4);
      return offset + length <= size ? length : -1;
    }
  }
}

/* The end of the value starting at offset (a node with its level end). -1 when it does not walk. */
static int64_t ValueEnd(const uint8_t* data, int64_t size, int64_t offset, uint32_t magic) {
  int64_t end = offset;
  int depth = 0;
  /* A plain value takes one pass with depth still 0. A node raises depth to 1 and the loop goes on
     until the matching level end brings it back, so nested nodes are stepped over whole. */
  do {
    int64_t step = RecordLength(data, size, end, magic);
    if (step < 0) return -1;
    uint32_t code = QorPL_ReadU32(data + end) & 63u;
    if (code == kPropertyCode_NodeBegin || code == kPropertyCode_Container) {
      ++depth;
    } else if (code == kPropertyCode_LevelEnd) {
      --depth;
    }
    end += step;
  } while (depth > 0);
  return end;
}

int QorPL_FindValue(const void* listData, int32_t listSize, const char* name, int64_t* outOffset,
                    int64_t* outLength) {
  const uint8_t* data = (const uint8_t*)listData;
  int64_t size = listSize;
  if (data == NULL || size < 8) return 0;
  /* The magic comes from the list's own first record, so a list with another magic can be read as
     long as the records walked share it. */
  uint32_t magic = QorPL_ReadU32(data) & ~63u;
  size_t nameLength = strlen(name) + 1;
  int depth = 0;
  int64_t offset = 0;
  while (offset < size) {
    int64_t length = RecordLength(data, size, offset, magic);
    if (length < 0) return 0;
    uint32_t code = QorPL_ReadU32(data + offset) & 63u;
    /* Depth 0 keeps names inside nodes from matching, and the size test, made first, keeps memcmp
       within the record. The first of several equal names wins. */
    if (code == kPropertyCode_Name && depth == 0 && QorPL_ReadU32(data + offset + 4) == nameLength &&
        memcmp(data + offset + 8, name, nameLength) == 0) {
      int64_t value = offset + length;
      int64_t end = ValueEnd(data, size, value, magic);
      if (end < 0) return 0;
      *outOffset = value;
      *outLength = end - value;
      return 1;
    }
    if (code == kPropertyCode_NodeBegin || code == kPropertyCode_Container) {
      ++depth;
    } else if (code == kPropertyCode_LevelEnd) {
      --depth;
    }
    offset += length;
  }
  return 0;
}

int32_t QorPL_Int32Of(const void* params, int32_t size, const char* name, int32_t fallback) {
  int64_t offset;
  int64_t length;
  const uint8_t* data = (const uint8_t*)params;
  if (!QorPL_FindValue(params, size, name, &offset, &length) || length != 8) return fallback;
  if ((QorPL_ReadU32(data + offset) & 63u) != kPropertyCode_SInt32) return fallback;
  return (int32_t)QorPL_ReadU32(data + offset + 4);
}

const char* QorPL_StringOf(const void* params, int32_t size, const char* name) {
  int64_t offset;
  int64_t length;
  const uint8_t* data = (const uint8_t*)params;
  if (!QorPL_FindValue(params, size, name, &offset, &length) || length < 9) return NULL;
  if ((QorPL_ReadU32(data + offset) & 63u) != kPropertyCode_String) return NULL;
  /* The stored size may end anywhere in the text, so the last byte must be NUL before the bytes
     are handed out as a C string. */
  if (data[offset + length - 1] != 0) return NULL;
  return (const char*)(data + offset + 8);
}

int QorPL_BinaryOf(const void* list, int32_t size, const char* name, const void** outData,
                   int32_t* outSize) {
  int64_t offset;
  int64_t length;
  const uint8_t* data = (const uint8_t*)list;
  if (!QorPL_FindValue(list, size, name, &offset, &length) || length < 8) return 0;
  if ((QorPL_ReadU32(data + offset) & 63u) != kPropertyCode_Binary) return 0;
  *outData = data + offset + 8;
  *outSize = (int32_t)(length - 8);
  return 1;
}

int QorPL_NodeOf(const void* list, int32_t size, const char* name, const void** outContent,
                 int32_t* outSize) {
  int64_t offset;
  int64_t length;
  const uint8_t* data = (const uint8_t*)list;
  /* A node is at least its 8-byte begin record and its 8-byte level end. Both are left out of the
     content, so an empty node gives size 0 and still returns 1. */
  if (!QorPL_FindValue(list, size, name, &offset, &length) || length < 16) return 0;
  uint32_t code = QorPL_ReadU32(data + offset) & 63u;
  if (code != kPropertyCode_NodeBegin && code != kPropertyCode_Container) return 0;
  *outContent = data + offset + 8;
  *outSize = (int32_t)(length - 16);
  return 1;
}

/* Walks one level: the offset of the index-th entry's value record (past its name), its count in
 * *outCount. */
static int64_t WalkLevel(const uint8_t* data, int64_t size, uint32_t magic, int32_t index,
                         int32_t* outCount) {
  int64_t offset = 0;
  int32_t count = 0;
  int64_t found = -1;
  while (offset < size) {
    uint32_t code;
    if (RecordLength(data, size, offset, magic) < 0) return -2;
    code = QorPL_ReadU32(data + offset) & 63u;
    if (code == kPropertyCode_LevelEnd) break;
    int64_t value = offset;
    if (code == kPropertyCode_Name) {
      value += RecordLength(data, size, offset, magic);
      if (value >= size) return -2;
    }
    int64_t end = ValueEnd(data, size, value, magic);
    if (end < 0) return -2;
    /* Keeps the entry's first record, which is its name if it has one. QorPL_StringAt and
       QorPL_NodeAt then see the name code and refuse, which limits them to unnamed entries. The
       walk goes on after a match, so a broken record later in the level still gives -2. */
    if (count == index) found = offset;
    ++count;
    offset = end;
  }
  *outCount = count;
  return found;
}

int32_t QorPL_CountEntries(const void* content, int32_t size, uint32_t magic) {
  int32_t count = 0;
  if (content == NULL || size <= 0) return 0;
  /* Index -1 matches no entry, so the walk just counts; its -1 means not found, while -2 means
     bytes that do not walk. */
  if (WalkLevel((const uint8_t*)content, size, magic, -1, &count) == -2) return -1;
  return count;
}

const char* QorPL_StringAt(const void* content, int32_t size, uint32_t magic, int32_t index) {
  int32_t count = 0;
  const uint8_t* data = (const uint8_t*)content;
  if (content == NULL || size <= 0) return NULL;
  int64_t at = WalkLevel(data, size, magic, index, &count);
  if (at < 0) return NULL;
  if ((QorPL_ReadU32(data + at) & 63u) != kPropertyCode_String) return NULL;
  int64_t length = 8 + (int64_t)QorPL_ReadU32(data + at + 4);
  if (length < 9 || data[at + length - 1] != 0) return NULL;
  return (const char*)(data + at + 8);
}

int QorPL_NodeAt(const void* content, int32_t size, uint32_t magic, int32_t index,
                 const void** outContent, int32_t* outSize) {
  int32_t count = 0;
  const uint8_t* data = (const uint8_t*)content;
  if (content == NULL || size <= 0) return 0;
  int64_t at = WalkLevel(data, size, magic, index, &count);
  if (at < 0) return 0;
  uint32_t code = QorPL_ReadU32(data + at) & 63u;
  if (code != kPropertyCode_NodeBegin && code != kPropertyCode_Container) return 0;
  int64_t end = ValueEnd(data, size, at, magic);
  if (end < at + 16) return 0;
  *outContent = data + at + 8;
  *outSize = (int32_t)(end - at - 16);
  return 1;
}

uint32_t QorPL_UInt32Of(const void* list, int32_t size, const char* name, uint32_t fallback) {
  int64_t offset;
  int64_t length;
  const uint8_t* data = (const uint8_t*)list;
  if (!QorPL_FindValue(list, size, name, &offset, &length) || length != 8) return fallback;
  if ((QorPL_ReadU32(data + offset) & 63u) != kPropertyCode_UInt32) return fallback;
  return QorPL_ReadU32(data + offset + 4);
}
