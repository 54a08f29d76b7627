/* QORPropertyList.h: the property-list table and object fields that cross QOR's library boundaries.
 *
 * A property list is one contiguous block of little-endian records (type word = magic + code,
 * then a fixed value or a 32-bit size and that many bytes). Lists travel as bytes together with
 * the table PropertyListSuite; the one place where a list object itself crosses a boundary is a
 * plug-in's schema pointer, from which the host reads only the head fields declared here.
 *
 * In C++ the types live in namespace QOR; in C they are plain global names.
 */
#ifndef QOR_QORPROPERTYLIST_H
#define QOR_QORPROPERTYLIST_H

#include "QOR/QORTypes.h"

#ifdef __cplusplus
namespace QOR {
#endif

/* ---- Byte format ---------------------------------------------------------------------------- */

#define QOR_PROPERTY_LIST_MAGIC 0x74AE9100u       /* magic of every list the library makes */
#define QOR_PROPERTY_LIST_CODE_MASK 0x3Fu         /* the low 6 bits of a type word: the code */
#define QOR_PROPERTY_LEVEL_END_RESERVED 0xAAAABBBBu /* reserved word written behind a level end */

/* Record codes (type word = magic + code). */
enum {
  kPropertyCode_NodeBegin = 0,  /* UInt32 content size, then the content and a level end */
  kPropertyCode_Container = 1,  /* second container kind: read like a node, never written */
  kPropertyCode_SInt32 = 2,     /* 4-byte value */
  kPropertyCode_UInt32 = 3,     /* 4-byte value */
  kPropertyCode_String = 4,     /* UInt32 size = byte length + 1, the UTF-8 bytes and a NUL */
  kPropertyCode_Name = 5,       /* UInt32 size = byte length + 1, the bytes and a NUL */
  kPropertyCode_Binary = 6,     /* UInt32 size, then the bytes */
  kPropertyCode_Sized7 = 7,     /* UInt32 size, then the bytes; never written */
  kPropertyCode_Float64 = 8,    /* 8-byte IEEE double */
  kPropertyCode_LevelEnd = 9,   /* UInt32 reserved word */
  kPropertyCode_Bool = 10,      /* 4 bytes: the value in the first byte, then three zeros */
  kPropertyCode_SInt64 = 11,    /* 8-byte value */
  kPropertyCode_Fixed12 = 12,   /* 8 bytes; never written */
  kPropertyCode_Sized13 = 13    /* UInt32 size, then the bytes; refused by the validator */
};

/* ---- The C table carried by every list --------------------------------------------------------- */

/* Hosts hand tables of this shape for their option lists; plug-ins receive them for parameter,
 * result, schema and media-format lists and give results back through SetData. Every function
 * takes the table itself first and never lets an exception out. */
typedef struct PropertyListSuite {
  void* context;                                              /* the list behind the table */
  const void* (*GetData)(struct PropertyListSuite* suite);    /* the list's bytes */
  int32_t (*GetSize)(struct PropertyListSuite* suite);        /* bytes in use */
  QorError (*SetData)(struct PropertyListSuite* suite, const void* data,
                      int32_t size);                          /* replace by a copy; 2 below 4 bytes,
                                                                 13 when memory runs out */
} PropertyListSuite;

QOR_STATIC_ASSERT(sizeof(PropertyListSuite) == 4 * sizeof(void*), "PropertyListSuite is four words");
QOR_STATIC_ASSERT(offsetof(PropertyListSuite, context) == 0, "PropertyListSuite.context is word 0");
QOR_STATIC_ASSERT(offsetof(PropertyListSuite, GetData) == sizeof(void*), "PropertyListSuite.GetData is word 1");
QOR_STATIC_ASSERT(offsetof(PropertyListSuite, GetSize) == 2 * sizeof(void*), "PropertyListSuite.GetSize is word 2");
QOR_STATIC_ASSERT(offsetof(PropertyListSuite, SetData) == 3 * sizeof(void*), "PropertyListSuite.SetData is word 3");

/* ---- The head of a list object ---------------------------------------------------------------- */

/* The fields a list object begins with. A host may read magic, data and dataUsed through a
 * plug-in's schema pointer; nothing else of the object is part of the interface. */
typedef struct PropertyListHead {
  uint32_t magic;      /* magic of the list's records */
  const uint8_t* data; /* the block */
  uint8_t ownsData;    /* 1 when the list owns the block, 0 when it only wraps it */
  int32_t capacity;    /* bytes allocated (or given, for a wrapped block) */
  int32_t dataUsed;    /* bytes in use */
} PropertyListHead;

QOR_STATIC_ASSERT(offsetof(PropertyListHead, magic) == 0, "PropertyListHead.magic at 0");
QOR_STATIC_ASSERT(offsetof(PropertyListHead, data) == sizeof(void*), "PropertyListHead.data at word 1");
QOR_STATIC_ASSERT(offsetof(PropertyListHead, ownsData) == 2 * sizeof(void*), "PropertyListHead.ownsData at word 2");
QOR_STATIC_ASSERT(offsetof(PropertyListHead, capacity) == 2 * sizeof(void*) + 4, "PropertyListHead.capacity behind ownsData");
QOR_STATIC_ASSERT(offsetof(PropertyListHead, dataUsed) == 2 * sizeof(void*) + 8, "PropertyListHead.dataUsed behind capacity");

#ifdef __cplusplus
} /* namespace QOR */
#endif

#endif /* QOR_QORPROPERTYLIST_H */
