/* PList.h: property lists in plain C for the example plug-in and host.
 *
 * A property list is one block of little-endian records (QORPropertyList.h): a 32-bit type word
 * (the list's magic + a record code), then a fixed value or a 32-bit size and that many bytes. A
 * property is an optional name record followed by its value record; a node is a begin record
 * holding the size of its content, the content, and a level end. This file writes such blocks and
 * walks them record by record, checking every record against the block's end, so bytes from
 * outside can be read without trusting them.
 */
#ifndef QOR_EXAMPLE_PLIST_H
#define QOR_EXAMPLE_PLIST_H

#include <stdint.h>

#include "QOR/QORPropertyList.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Writing ----------------------------------------------------------------------------------- */

#define PLIST_MAX_DEPTH 16

/* A growing block. Zero it before the first use (PList_Init), free it with PList_Free. A failed
 * allocation or a node nested too deeply sets failed; the bytes are then not to be used. */
typedef struct PListWriter {
  uint8_t* data;
  int32_t size;
  int32_t capacity;
  int32_t openNodes[PLIST_MAX_DEPTH]; /* offsets of the begin records not yet ended */
  int32_t depth;
  int failed;
} PListWriter;

void PList_Init(PListWriter* writer);
void PList_Free(PListWriter* writer);
/* Empties the block, keeping its memory. */
void PList_Reset(PListWriter* writer);

/* Each writes one property; a null name writes an unnamed one (an array element). */
void PList_PutInt32(PListWriter* writer, const char* name, int32_t value);
void PList_PutUInt32(PListWriter* writer, const char* name, uint32_t value);
void PList_PutDouble(PListWriter* writer, const char* name, double value);
void PList_PutBool(PListWriter* writer, const char* name, int value);
void PList_PutString(PListWriter* writer, const char* name, const char* value);
void PList_PutBinary(PListWriter* writer, const char* name, const void* data, int32_t size);
/* Opens a node; the properties written until PList_EndNode are its children. */
void PList_BeginNode(PListWriter* writer, const char* name);
void PList_EndNode(PListWriter* writer);
/* Appends records taken from another list of the same magic (a level's content, as is). */
void PList_PutRaw(PListWriter* writer, const void* records, int32_t size);

/* ---- Reading ----------------------------------------------------------------------------------- */

/* One property of a level. For a node, value and size are its content (PList_Enter walks it); for
 * a sized record, its bytes; for a fixed one, its 4 or 8 bytes. A name without a value has the
 * code kPropertyCode_Name and no value. */
typedef struct PListEntry {
  const char* name;     /* null for an unnamed property */
  uint32_t code;        /* kPropertyCode_... */
  const uint8_t* value; /* inside the block */
  uint32_t size;
  const uint8_t* begin; /* the property's first record (its name when it has one) */
  const uint8_t* end;   /* just behind it */
} PListEntry;

/* A position in one level of a block. */
typedef struct PListCursor {
  const uint8_t* at;
  const uint8_t* end;
  uint32_t magic;
} PListCursor;

/* The top level of a block; 0 for bytes too short to hold a record (an empty level results). */
int PList_Open(PListCursor* cursor, const void* data, int32_t size);
/* The next property: 1 with it, 0 at the end of the level, -1 for bytes that do not walk. */
int PList_Next(PListCursor* cursor, PListEntry* entry);
/* The level inside a node entry. */
void PList_Enter(const PListCursor* parent, const PListEntry* node, PListCursor* child);
/* The first property named name at the cursor's level (from its current position): 1, else 0. */
int PList_Find(PListCursor level, const char* name, PListEntry* entry);

/* Typed reads of an entry: 1 with the value, 0 when the entry is of another type. */
int PList_AsInt32(const PListEntry* entry, int32_t* value);
int PList_AsDouble(const PListEntry* entry, double* value);
/* The string's text (NUL-terminated inside the block), or null. */
const char* PList_AsString(const PListEntry* entry);

#ifdef __cplusplus
}
#endif

#endif /* QOR_EXAMPLE_PLIST_H */
