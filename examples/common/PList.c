/* PList.c: see PList.h. */
#include "PList.h"

#include <stdlib.h>
#include <string.h>

/* ---- Writing ----------------------------------------------------------------------------------- */

void PList_Init(PListWriter* writer) { memset(writer, 0, sizeof(*writer)); }

/* Re-initializing after the free leaves data null, so a second PList_Free does nothing and the
   writer can be filled again. */
void PList_Free(PListWriter* writer) {
  free(writer->data);
  PList_Init(writer);
}

/* Clearing failed too makes a writer usable again after an error; nodes still open are forgotten. */
void PList_Reset(PListWriter* writer) {
  writer->size = 0;
  writer->depth = 0;
  writer->failed = 0;
}

/* Reserves count bytes at the end and returns where to write them. The pointer holds only until
   the next Grow, since realloc may move the block. Once failed is set, every later call returns
   null, so callers can write a whole list and check failed once. */
static uint8_t* Grow(PListWriter* writer, int32_t count) {
  if (writer->failed || count < 0 || count > INT32_MAX - writer->size) {
    writer->failed = 1;
    return NULL;
  }
  if (writer->size + count > writer->capacity) {
    /* Capacity doubles from 256: with 250 bytes used, a 12-byte record needs 262 and gets 512. The
       64-bit type keeps the doubling from overflowing; the cap below still suffices because the
       sum was checked against INT32_MAX above. */
    int64_t capacity = writer->capacity > 0 ? writer->capacity : 256;
    while (capacity < writer->size + count) capacity *= 2;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    uint8_t* grown = (uint8_t*)realloc(writer->data, (size_t)capacity);
    /* The old block stays in writer->data, so PList_Free still releases it. */
    if (grown == NULL) {
      writer->failed = 1;
      return NULL;
    }
    writer->data = grown;
    writer->capacity = (int32_t)capacity;
  }
  uint8_t* at = writer->data + writer->size;
  writer->size += count;
  return at;
}

/* Writing byte by byte gives little-endian order on any host and needs no alignment: 0x01020304 is
   stored as 04 03 02 01. */
static void StoreU32(uint8_t* at, uint32_t value) {
  at[0] = (uint8_t)value;
  at[1] = (uint8_t)(value >> 8);
  at[2] = (uint8_t)(value >> 16);
  at[3] = (uint8_t)(value >> 24);
}

static uint32_t LoadU32(const uint8_t* at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* A record: the type word, then count bytes of value (zeros for null data). */
static void PutRecord(PListWriter* writer, uint32_t code, const void* data, int32_t count) {
  uint8_t* at = Grow(writer, 4 + count);
  if (at == NULL) return;
  StoreU32(at, QOR_PROPERTY_LIST_MAGIC + code);
  if (count > 0) {
    if (data != NULL) {
      memcpy(at + 4, data, (size_t)count);
    } else {
      memset(at + 4, 0, (size_t)count);
    }
  }
}

/* A sized record: the type word, the size, the bytes; with text, the NUL counts in the size. */
static void PutSized(PListWriter* writer, uint32_t code, const void* data, int32_t size,
                     int text) {
  /* The text "abc" has size 3 and stored 4, so its record takes 12 bytes. */
  const int32_t stored = size + (text ? 1 : 0);
  uint8_t* at = Grow(writer, 8 + stored);
  if (at == NULL) return;
  StoreU32(at, QOR_PROPERTY_LIST_MAGIC + code);
  StoreU32(at + 4, (uint32_t)stored);
  if (size > 0) memcpy(at + 8, data, (size_t)size);
  if (text) at[8 + size] = 0;
}

static void PutName(PListWriter* writer, const char* name) {
  if (name != NULL) PutSized(writer, kPropertyCode_Name, name, (int32_t)strlen(name), 1);
}

void PList_PutInt32(PListWriter* writer, const char* name, int32_t value) {
  uint8_t bytes[4];
  StoreU32(bytes, (uint32_t)value);
  PutName(writer, name);
  PutRecord(writer, kPropertyCode_SInt32, bytes, 4);
}

void PList_PutUInt32(PListWriter* writer, const char* name, uint32_t value) {
  uint8_t bytes[4];
  StoreU32(bytes, value);
  PutName(writer, name);
  PutRecord(writer, kPropertyCode_UInt32, bytes, 4);
}

void PList_PutDouble(PListWriter* writer, const char* name, double value) {
  uint64_t bits;
  /* The copy takes the bit pattern as is; storing the low word first makes all eight bytes
     little-endian. */
  memcpy(&bits, &value, sizeof(bits));
  uint8_t bytes[8];
  StoreU32(bytes, (uint32_t)bits);
  StoreU32(bytes + 4, (uint32_t)(bits >> 32));
  PutName(writer, name);
  PutRecord(writer, kPropertyCode_Float64, bytes, 8);
}

void PList_PutBool(PListWriter* writer, const char* name, int value) {
  uint8_t bytes[4] = {value ? 1 : 0, 0, 0, 0};
  PutName(writer, name);
  PutRecord(writer, kPropertyCode_Bool, bytes, 4);
}

void PList_PutString(PListWriter* writer, const char* name, const char* value) {
  PutName(writer, name);
  /* Unlike name, value must not be null, because strlen reads it. */
  PutSized(writer, kPropertyCode_String, value, (int32_t)strlen(value), 1);
}

void PList_PutBinary(PListWriter* writer, const char* name, const void* data, int32_t size) {
  PutName(writer, name);
  PutSized(writer, kPropertyCode_Binary, data, size, 0);
}

void PList_BeginNode(PListWriter* writer, const char* name) {
  /* Checked before the name is written, so a refused node leaves no name behind. */
  if (writer->depth >= PLIST_MAX_DEPTH) {
    writer->failed = 1;
    return;
  }
  PutName(writer, name);
  /* Taken after the name, so it marks the begin record itself. It is an offset because the block
     may move while the children are written. */
  const int32_t begin = writer->size;
  PutRecord(writer, kPropertyCode_NodeBegin, NULL, 4); /* the size is set by PList_EndNode */
  writer->openNodes[writer->depth++] = begin;
}

void PList_EndNode(PListWriter* writer) {
  if (writer->depth <= 0) {
    writer->failed = 1;
    return;
  }
  /* Popped even after a failure, which keeps depth in step with the caller's begin and end calls. */
  const int32_t begin = writer->openNodes[--writer->depth];
  /* After a failure the begin record may never have been written, so there may be nothing to
     patch. */
  if (writer->failed) return;
  /* Must run before the level end is appended, which the size excludes. A node begun at 100 with
     one unnamed Int32 child ends at 116: 116 - 100 - 8 = 8 bytes of content. */
  StoreU32(writer->data + begin + 4, (uint32_t)(writer->size - begin - 8));
  uint8_t reserved[4];
  StoreU32(reserved, QOR_PROPERTY_LEVEL_END_RESERVED);
  PutRecord(writer, kPropertyCode_LevelEnd, reserved, 4);
}

/* The records are not checked, and must not point into this writer's own block, which Grow may
   move. */
void PList_PutRaw(PListWriter* writer, const void* records, int32_t size) {
  uint8_t* at = Grow(writer, size);
  if (at != NULL && size > 0) memcpy(at, records, (size_t)size);
}

/* ---- Reading ----------------------------------------------------------------------------------- */

int PList_Open(PListCursor* cursor, const void* data, int32_t size) {
  const uint8_t* bytes = (const uint8_t*)data;
  if (bytes == NULL || size < 8) {
    cursor->at = cursor->end = bytes;
    cursor->magic = QOR_PROPERTY_LIST_MAGIC;
    return 0;
  }
  cursor->at = bytes;
  cursor->end = bytes + size;
  /* The first word sets the magic that every later record must carry; nothing else is checked
     until the walk. */
  cursor->magic = LoadU32(bytes) & ~QOR_PROPERTY_LIST_CODE_MASK;
  return 1;
}

/* One record at cursor->at: its code, value and length. 0 when it does not fit the level. */
static int ReadRecord(const PListCursor* cursor, const uint8_t* at, uint32_t* code,
                      const uint8_t** value, uint32_t* size, const uint8_t** next) {
  const size_t left = (size_t)(cursor->end - at);
  /* Eight bytes is the smallest record, so the type word and the word after it can both be read
     below. */
  if (left < 8) return 0;
  const uint32_t word = LoadU32(at);
  if ((word & ~QOR_PROPERTY_LIST_CODE_MASK) != cursor->magic) return 0;
  *code = word & QOR_PROPERTY_LIST_CODE_MASK;
  switch (*code) {
    case kPropertyCode_SInt32:
    case kPropertyCode_UInt32:
    case kPropertyCode_Bool:
    case kPropertyCode_LevelEnd:
      *value = at + 4;
      *size = 4;
      *next = at + 8;
      return 1;
    case kPropertyCode_Float64:
    case kPropertyCode_SInt64:
    case kPropertyCode_Fixed12:
      if (left < 12) return 0;
      *value = at + 4;
      *size = 8;
      *next = at + 12;
      return 1;
    case kPropertyCode_NodeBegin: {
      /* The content, then the node's own level end. */
      const uint32_t content = LoadU32(at + 4);
      /* The first test keeps the second subtraction from wrapping. With 24 bytes left and content
         8, exactly 8 remain for the level end; with 20 left only 4 would, and the node is refused. */
      if (content > left - 8 || left - 8 - content < 8) return 0;
      const uint8_t* levelEnd = at + 8 + content;
      if (LoadU32(levelEnd) != cursor->magic + kPropertyCode_LevelEnd) return 0;
      *value = at + 8;
      *size = content;
      *next = levelEnd + 8;
      return 1;
    }
    /* Every other code is read as a sized record, so unknown kinds can be stepped over. */
    default: {
      const uint32_t bytes = LoadU32(at + 4);
      if (bytes > left - 8) return 0;
      *value = at + 8;
      *size = bytes;
      *next = at + 8 + bytes;
      return 1;
    }
  }
}

/* The cursor moves only on success, so after -1 a repeated call fails at the same place. Loops
   must compare with 1, as -1 also counts as true. */
int PList_Next(PListCursor* cursor, PListEntry* entry) {
  if (cursor->at >= cursor->end) return 0;
  uint32_t code;
  const uint8_t* value;
  uint32_t size;
  const uint8_t* next;
  memset(entry, 0, sizeof(*entry));
  entry->begin = cursor->at;
  if (!ReadRecord(cursor, cursor->at, &code, &value, &size, &next)) return -1;
  if (code == kPropertyCode_Name) {
    if (size == 0 || value[size - 1] != 0) return -1;
    entry->name = (const char*)value;
    /* A name followed by another name, or by the end, has no value. */
    uint32_t valueCode = kPropertyCode_Name;
    const uint8_t* after = next;
    if (next < cursor->end && !ReadRecord(cursor, next, &valueCode, &value, &size, &after)) {
      return -1;
    }
    /* Only the first name is consumed: for "a", "b", Int32 this call returns "a" without a value,
       and the next one returns "b" with the number. */
    if (valueCode == kPropertyCode_Name) {
      entry->code = kPropertyCode_Name;
      entry->end = next;
      cursor->at = next;
      return 1;
    }
    code = valueCode;
    next = after;
  }
  if (code == kPropertyCode_LevelEnd) return -1; /* a level end belongs to its node only */
  entry->code = code;
  entry->value = value;
  entry->size = size;
  entry->end = next;
  cursor->at = next;
  return 1;
}

/* node should be a kPropertyCode_NodeBegin entry, since its bytes are walked as records. The
   child's range stops before the node's level end. */
void PList_Enter(const PListCursor* parent, const PListEntry* node, PListCursor* child) {
  child->at = node->value;
  child->end = node->value + node->size;
  child->magic = parent->magic;
}

/* The cursor is a copy, so the caller's position stays put and lookups can come in any order.
   Nested nodes are not searched, and malformed bytes end the search with 0. */
int PList_Find(PListCursor level, const char* name, PListEntry* entry) {
  while (PList_Next(&level, entry) == 1) {
    if (entry->name != NULL && strcmp(entry->name, name) == 0) return 1;
  }
  return 0;
}

/* No conversion between types is made, and on 0 the caller's value is left untouched, so a default
   set beforehand survives. */
int PList_AsInt32(const PListEntry* entry, int32_t* value) {
  if (entry->code != kPropertyCode_SInt32) return 0;
  *value = (int32_t)LoadU32(entry->value);
  return 1;
}

int PList_AsDouble(const PListEntry* entry, double* value) {
  if (entry->code != kPropertyCode_Float64) return 0;
  const uint64_t bits = (uint64_t)LoadU32(entry->value) | (uint64_t)LoadU32(entry->value + 4) << 32;
  memcpy(value, &bits, sizeof(*value));
  return 1;
}

/* The text is not copied: the pointer lives as long as the block. Checking the last byte keeps
   string functions inside the record. */
const char* PList_AsString(const PListEntry* entry) {
  if (entry->code != kPropertyCode_String || entry->size == 0 ||
      entry->value[entry->size - 1] != 0) {
    return NULL;
  }
  return (const char*)entry->value;
}
