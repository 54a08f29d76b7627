/* A small property-list writer and reader in plain C, for the test plug-in and the test hosts: the
 * way a plug-in author or a host writer would handle the bytes, against the public headers only.
 *
 * Writers append records to a growable block (QorPLBytes); node begin records get their content
 * size when the node is ended. Readers find top-level values by name in any bytes, checking every
 * record against the block's size. */
#ifndef QOR_TEST_C_PROPERTY_LIST_H
#define QOR_TEST_C_PROPERTY_LIST_H

#include <stdint.h>

#include "QOR/QORPropertyList.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QorPLBytes {
  uint8_t* data;
  int32_t size;
  int32_t capacity;
  int32_t openNodes[16]; /* offsets of the begin records of the nodes not yet ended */
  int32_t depth;
} QorPLBytes;

/* Appends count bytes (zeros for null data); 0 when memory runs out. */
int QorPL_Append(QorPLBytes* bytes, const void* data, int32_t count);
void QorPL_Free(QorPLBytes* bytes);
uint32_t QorPL_ReadU32(const uint8_t* at);

void QorPL_PutU32(QorPLBytes* bytes, uint32_t value);
void QorPL_PutSized(QorPLBytes* bytes, uint32_t code, const void* data, int32_t size);
/* A null name writes the value alone (an unnamed entry). */
void QorPL_PutName(QorPLBytes* bytes, const char* name);
void QorPL_PutInt32(QorPLBytes* bytes, const char* name, int32_t value);
void QorPL_PutBool(QorPLBytes* bytes, const char* name, int value);
void QorPL_PutDouble(QorPLBytes* bytes, const char* name, double value);
void QorPL_PutString(QorPLBytes* bytes, const char* name, const char* value);
void QorPL_PutBinary(QorPLBytes* bytes, const char* name, const void* data, int32_t size);
void QorPL_BeginNode(QorPLBytes* bytes, const char* name);
void QorPL_EndNode(QorPLBytes* bytes);

/* The extent of the top-level value named name: 1 with its offset and length (a node with its
 * content and level end), else 0. */
int QorPL_FindValue(const void* list, int32_t size, const char* name, int64_t* outOffset,
                    int64_t* outLength);
int32_t QorPL_Int32Of(const void* list, int32_t size, const char* name, int32_t fallback);
/* The text of the string named name, or null. */
const char* QorPL_StringOf(const void* list, int32_t size, const char* name);
/* The bytes of the binary named name: 1, else 0. */
int QorPL_BinaryOf(const void* list, int32_t size, const char* name, const void** outData,
                   int32_t* outSize);
/* The content of the node named name (between its begin record and its level end): 1, else 0. */
int QorPL_NodeOf(const void* list, int32_t size, const char* name, const void** outContent,
                 int32_t* outSize);
/* The number of entries of a level given as its content bytes (a whole list or a node's content);
 * -1 for bytes that do not walk. */
int32_t QorPL_CountEntries(const void* content, int32_t size, uint32_t magic);
/* The index-th entry of a level when it is an unnamed string, or null. */
const char* QorPL_StringAt(const void* content, int32_t size, uint32_t magic, int32_t index);
/* The content of the index-th entry of a level when it is an unnamed node: 1, else 0. */
int QorPL_NodeAt(const void* content, int32_t size, uint32_t magic, int32_t index,
                 const void** outContent, int32_t* outSize);
/* The value of the UInt32 named name, or fallback. */
uint32_t QorPL_UInt32Of(const void* list, int32_t size, const char* name, uint32_t fallback);

#ifdef __cplusplus
}
#endif

#endif /* QOR_TEST_C_PROPERTY_LIST_H */
