// PropertyList: the library's one structured value, a typed, ordered tree of named values held in
// a single contiguous block of little-endian records, so that it crosses library boundaries as
// plain bytes (with the C table PropertyListSuite).
//
// A list either owns its block (and may be written) or only wraps someone else's bytes (and is
// only read; writers refuse with an assertion). Properties are addressed by the byte offset of
// their first record (a "pointer"; -1 means missing), levels by their start: 0 for the top level,
// the offset just behind a node's begin record for that node's content.
//
// Every reader is safe on any bytes: offsets are checked in 64 bits, a record counts only when it
// lies wholly inside the used bytes, strings and names must end in a NUL, and every walk stops
// when it cannot advance. A list is a value: changing it needs the only reference, but any number
// of threads may read one list at once while none changes it (the index cache that lookups by
// index build or drop is guarded by a lock of the list and published atomically).
#pragma once

#include <atomic>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "QOR/QORPropertyList.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

class PropertyPointer;

constexpr UInt32 kPropertyListMagic = QOR_PROPERTY_LIST_MAGIC;
constexpr UInt32 kPropertyLevelEndReserved = QOR_PROPERTY_LEVEL_END_RESERVED;
// Lists of at most this many bytes never keep an index cache.
constexpr SInt32 kPropertyListIndexCacheThreshold = 512;
// The least growth step of an owned list.
constexpr SInt32 kPropertyListGrowthMinimum = 256;

class PropertyList {
 public:
  // ---- Construction and whole-list operations ----

  // Empty and owned, magic 0x74AE9100.
  PropertyList();
  // An owned copy of other's bytes (also when other only wraps its bytes).
  PropertyList(const PropertyList& other);
  // Takes other's block; other is left empty and owned.
  PropertyList(PropertyList&& other) noexcept;
  // Wraps size bytes at data without copying or owning them; the magic comes from the first word.
  // Bytes held as char must be passed as const void*: a char pointer is always a format (below).
  PropertyList(const void* data, SInt32 size);
  // The builder: an owned list made from a format string and its arguments. A name is any run of
  // bytes 0x21-0x7E; "%" and a letter write a value: s/S const char*, i/I SInt32, j SInt64,
  // d/D Float64, z int (bool), b an empty binary, B or | a bare name, a/n followed by "%[" begin a
  // node, "%]" ends one. Nodes still open at the end are closed. %j needs a 64-bit argument.
  explicit PropertyList(const char* format, ...);
  // The builder with exactly one numeric argument (which the wrapping constructor would also take).
  template <typename T,
            typename std::enable_if<std::is_arithmetic<T>::value || std::is_enum<T>::value,
                                    int>::type = 0>
  PropertyList(const char* format, T value);
  ~PropertyList();

  // Copies other's bytes; only for an owned list ("ASSERT FAILED: mMyData" otherwise).
  PropertyList& operator=(const PropertyList& other);
  PropertyList& operator=(PropertyList&& other);

  // Replaces the content: with copy, an owned copy of size bytes (zeros when data is null, for the
  // caller to fill); without, a wrap of data. Fewer than 4 bytes: 2, and the list is left empty.
  // 13 when the copy cannot be allocated (the list then stays as it was).
  QorError SetData(const void* data, SInt32 size, bool copy);
  // Empties an owned list ("ASSERT FAILED: mMyData" for a wrapping one).
  void Clear();
  // Empties an owned list as Clear does, but keeps its block: a list refilled again and again
  // (a connection's response, a task's result) then reuses one block of the same size instead of
  // allocating a fresh one each time.
  void ClearKeepingBlock();

  const UInt8* GetData() const { return mData; }
  // The block for filling after SetData(nullptr, size, true); null for a wrapping list.
  UInt8* GetWritableData() { return mMyData ? mData : nullptr; }
  // Takes the magic from the first word again, after the bytes were filled through
  // GetWritableData.
  void UpdateMagicFromData();
  SInt32 GetSize() const { return mDataUsed; }
  SInt32 GetCapacity() const { return mCapacity; }
  UInt32 GetMagic() const { return mMagic; }
  bool OwnsData() const { return mMyData; }
  // Top-level properties.
  SInt32 Count() const;
  bool IsEmpty() const;

  PropertyListSuite* GetSuite() { return &mSuite; }
  const PropertyListSuite* GetSuite() const { return &mSuite; }
  // The table's callbacks. Each runs its body in the C-boundary guard: nothing escapes, a caught
  // exception is logged once, and the answer is then null (GetData), 0 (GetSize), or 13 when
  // memory ran out and else 1 (SetData).
  static const void* SuiteGetData(PropertyListSuite* suite);
  static SInt32 SuiteGetSize(PropertyListSuite* suite);
  static QorError SuiteSetData(PropertyListSuite* suite, const void* data, SInt32 size);
  // For tests only: a function every table callback calls first inside its guard (null for
  // none), so that a test can make the bodies throw.
  static void SetSuiteProbeForTesting(void (*probe)());

  // ---- Reading at a pointer ----

  bool IsNode(SInt32 pointer) const;
  bool IsInt32(SInt32 pointer) const;
  bool IsUInt32(SInt32 pointer) const;
  bool IsString(SInt32 pointer) const;
  bool IsBinary(SInt32 pointer) const;
  bool IsDouble(SInt32 pointer) const;
  bool IsBool(SInt32 pointer) const;
  bool IsInt64(SInt32 pointer) const;

  // Each answers false, leaving the output untouched, when the type test fails.
  bool GetInt32(SInt32 pointer, SInt32* out) const;
  bool GetUInt32(SInt32 pointer, UInt32* out) const;
  bool GetInt64(SInt32 pointer, SInt64* out) const;
  bool GetDouble(SInt32 pointer, Float64* out) const;
  bool GetBool(SInt32 pointer, bool* out) const;
  // Points into the list: valid until the list is changed.
  bool GetString(SInt32 pointer, const char** out) const;
  bool GetBinary(SInt32 pointer, const void** outBytes, SInt32* outSize) const;
  // The name record at pointer: its text (inside the list) and stored size (byte length + 1).
  bool GetName(SInt32 pointer, const char** outText, SInt32* outStoredSize) const;

  // The offset of the value record: past a name record when one starts at pointer.
  SInt32 __skip_name(SInt32 pointer) const;
  // The pointer of the next property of the same level; pointer itself when no step is possible.
  SInt32 __next(SInt32 pointer) const;
  // 4 or 8 for fixed kinds, -1 for sized ones (and, after a log message, for unknown codes).
  SInt32 __get_size_for_type(UInt32 type) const;

  // ---- Navigation ----

  // The first property named name in the level of start, from start on; -1 when none.
  SInt32 FindNameFrom(const char* name, SInt32 start) const;
  SInt32 FindName(const char* name) const { return FindNameFrom(name, 0); }
  bool HasProperty(const char* name) const { return FindName(name) >= 0; }
  // Properties from start up to the end of its level.
  SInt32 CountChildren(SInt32 start) const;
  // The index-th property counted from start within its level; -1 (and false) when none.
  bool GetChildPointer(SInt32 start, SInt32 index, SInt32* out) const;
  SInt32 GetChild(SInt32 start, SInt32 index) const;
  // The level end of the innermost node enclosing pointer, or the used size at top level.
  SInt32 GetLevelEnd(SInt32 pointer) const;
  bool __get_level_end(SInt32 pointer, SInt32* out) const;
  // The begin records of all nodes enclosing target, outermost first.
  bool __get_enclosing_containers(SInt32 target, std::vector<SInt32>* out) const;

  PropertyPointer Begin();
  // The index-th top-level property ("ASSERT FAILED: success" when there is none).
  PropertyPointer operator[](SInt32 index);
  // The top-level property of that name, or a missing cursor that keeps the name, so that
  // setting a value through it creates the property.
  PropertyPointer operator[](const char* name);
  // Read-only cursors into a const list: they must not be used to set anything.
  const PropertyPointer operator[](SInt32 index) const;
  const PropertyPointer operator[](const char* name) const;

  // ---- Comparison and validation ----

  // Equal bytes; a list also equals the same list followed only by level-end records.
  bool operator==(const PropertyList& other) const;
  bool operator!=(const PropertyList& other) const { return !(*this == other); }
  // Checks the structure of size bytes at data; on failure error (when given) gets the reason and
  // okBytes (when given) the offset reached. Never logs.
  static bool IsValidPropertyListData(const void* data, SInt32 size, SInt32* okBytes,
                                      UTF8String* error);

  // ---- Appending writers (owned lists only) ----
  // A growth failure logs "Out of memory in PropertyList::__extend_used_mem_by" and throws
  // std::runtime_error("out-of-memory"); only Reserve catches it. A null name in a named form
  // writes the value without a name record; a null text is the empty text.

  void AddName(const char* name);
  void AddString(const char* text);
  void AddStringNamed(const char* name, const char* text);
  void AddInt32(SInt32 value);
  void AddInt32Named(const char* name, SInt32 value);
  void AddUInt32(UInt32 value);
  void AddUInt32Named(const char* name, UInt32 value);
  void AddInt64(SInt64 value);
  void AddInt64Named(const char* name, SInt64 value);
  void AddDouble(Float64 value);
  void AddDoubleNamed(const char* name, Float64 value);
  void AddBool(bool value);
  void AddBoolNamed(const char* name, bool value);
  // A name, then a binary of size bytes (zeros when bytes is null, for the caller to fill).
  void AddBinary(const char* name, const void* bytes, SInt32 size);
  void AddEmptyBinary();
  void BeginNode();
  void BeginNodeNamed(const char* name);
  void EndNode();
  // A node whose content is other's bytes; 1 (nothing written) when the magics differ.
  QorError AddNode(const PropertyList& other);
  QorError AddNodeNamed(const char* name, const PropertyList& other);

  // ---- Changing writers ----

  // Inserts other's bytes at offset; false (no change) when the magics differ. Inserting at a
  // node's level end makes the bytes the node's last children.
  bool InsertList(SInt32 offset, const PropertyList& other);
  bool InsertListAt(SInt32 offset, const PropertyList& other);
  bool InsertListAtPointer(const PropertyPointer& pointer, const PropertyList& other);
  // InsertList at the used size.
  bool Append(const PropertyList& other);
  // The node at offset gets other's bytes as its whole content.
  bool ReplaceNodeContent(SInt32 offset, const PropertyList& other);
  bool ReplaceNodeContentAt(SInt32 offset, const PropertyList& other);
  bool SetNodeContent(SInt32 offset, const PropertyList& other) {
    return ReplaceNodeContentAt(offset, other);
  }
  // Overwrite a value in place; false when the type test fails.
  bool SetInt32(SInt32 offset, SInt32 value);
  bool SetInt64(SInt32 offset, SInt64 value);
  bool SetDouble(SInt32 offset, Float64 value);
  // Rewrites a string, resizing its record (which moves the bytes behind it).
  bool SetString(SInt32 offset, const char* text);
  // Room for n more bytes: 13 when that fails, else 0.
  QorError Reserve(SInt32 n);

  // ---- Diagnostics ----

  bool HasIndexCache() const { return mIndexCache.load(std::memory_order_acquire) != nullptr; }
  // The used size when the index cache was built; -1 when no cache is valid.
  SInt32 GetCacheMark() const { return mCacheMark.load(std::memory_order_acquire); }

 private:
  friend class PropertyPointer;
  using IndexCache = std::map<SInt32, std::vector<SInt32>>;
  enum AppendKind { kAppendPlain, kAppendBeginNode, kAppendEndNode };
  struct FormatValue {
    bool isFloat;
    SInt64 integer;
    Float64 real;
  };
  class FormatArguments;
  class VaFormatArguments;
  class SingleFormatArguments;

  void InitEmpty();
  void FreeBlock();
  // Whether the owned block has exactly the size a fresh block for size bytes would get, so a
  // copy of that many bytes can go into it in place.
  bool BlockFits(SInt32 size) const;
  void DropIndexCache() const;
  void RebuildIndexCache() const;
  // The valid index cache for the current bytes, built when missing or stale; null for lists of
  // at most kPropertyListIndexCacheThreshold bytes (an old cache is then dropped) or when building
  // failed. Safe from any number of threads reading the list at once.
  const IndexCache* CurrentIndexCache() const;
  // Its slow path, under the lock.
  const IndexCache* BuildOrDropIndexCache() const;
  // For writers: a mark past offset drops to offset (bytes from there on changed or moved).
  void LowerCacheMark(SInt64 offset);
  bool TypeTest(SInt32 pointer, UInt32 code, SInt64* outValue) const;
  // The value of a fixed-size kind, copied out of or over the record in place.
  template <typename Value>
  bool GetFixed(SInt32 pointer, UInt32 code, Value* out) const;
  template <typename Value>
  bool SetFixed(SInt32 offset, UInt32 code, Value value);
  SInt64 LevelEndOf(SInt64 start) const;
  SInt32 FindNameInRange(const char* name, SInt64 start, SInt64 end) const;
  SInt32 CountInRange(SInt64 start, SInt64 end) const;
  SInt32 ChildInRange(SInt64 start, SInt64 end, SInt32 index) const;
  bool GetChildPointerWithin(SInt32 start, SInt64 levelEnd, SInt32 index, SInt32* out) const;
  bool NodeContent(SInt32 pointer, SInt64* outBegin, SInt64* outContent, SInt64* outSize) const;

  bool CheckWritable() const;
  bool Overlaps(const void* bytes, SInt64 n) const;
  bool PrepareSource(const PropertyList& other, std::vector<UInt8>* scratch,
                     const UInt8** outBytes, SInt32* outSize) const;
  UInt8* BeginAppend(SInt64 length);
  void FinishAppend(SInt32 length, AppendKind kind);
  void EnsureOpenNodes();
  void AppendSized(UInt32 code, const void* bytes, SInt64 size, bool terminate);
  void AppendFixed(UInt32 code, const void* value, SInt32 size, AppendKind kind);
  void AppendNode(const UInt8* bytes, SInt32 size);
  const char* Stabilize(const char* text, std::string* store) const;
  const void* StabilizeBytes(const void* bytes, SInt64 size, std::vector<UInt8>* store) const;
  void PreGrow(const char* name, SInt64 valueLength);
  void WriteName(const char* name);
  void WriteString(const char* text);
  void AddFixedNamed(const char* name, UInt32 code, const void* value, SInt32 size);
  void InsertBytes(SInt64 offset, const UInt8* bytes, SInt32 size,
                   const std::vector<SInt32>* enclosingHint);
  bool InsertListWithHint(SInt64 offset, const PropertyList& other,
                          const std::vector<SInt32>* enclosingHint);
  bool AddNodeNamedChecked(const char* name, const PropertyList& other);
  void AddToEnclosing(const std::vector<SInt32>& enclosing, SInt64 n, bool skipInnermost);

  void __extend_used_mem_by(SInt32 n);
  void __resize_at(SInt32 offset, SInt32 delta);
  void __add_to_container_sizes(SInt32 offset, SInt32 n, bool closing);

  void Build(const char* format, FormatArguments& arguments);
  void BuildWithValue(const char* format, const FormatValue& value);

  static void CheckLayout();

  // The head fields (QOR/QORPropertyList.h), then the list's own.
  UInt32 mMagic;
  UInt8* mData;
  bool mMyData;
  SInt32 mCapacity;
  SInt32 mDataUsed;
  SInt32 mGrowthMinimum;
  PropertyListSuite mSuite;
  // The index cache is rebuilt by lookups, also on a const list, so readers on several threads
  // may meet there: it is built and dropped under mIndexCacheLock, and a reader uses it only after
  // seeing a mark at or past the used size, which is stored after the cache it vouches for.
  // Writers, which hold the only reference, change both without the lock.
  mutable std::atomic<IndexCache*> mIndexCache;
  mutable std::atomic<SInt32> mCacheMark;
  mutable std::mutex mIndexCacheLock;
  // The begin records of the open nodes (those enclosing the end of the data), outermost first,
  // while mOpenNodesKnown: appends then cost O(depth) instead of a walk from the start.
  bool mOpenNodesKnown;
  std::vector<SInt32> mOpenNodes;
};

template <typename T,
          typename std::enable_if<std::is_arithmetic<T>::value || std::is_enum<T>::value,
                                  int>::type>
PropertyList::PropertyList(const char* format, T value) : PropertyList() {
  FormatValue argument;
  if constexpr (std::is_floating_point<T>::value) {
    argument.isFloat = true;
    argument.integer = 0;
    argument.real = static_cast<Float64>(value);
  } else {
    argument.isFloat = false;
    argument.integer = static_cast<SInt64>(value);
    argument.real = static_cast<Float64>(argument.integer);
  }
  BuildWithValue(format, argument);
}

}  // namespace QOR

#include "PropertyPointer.h"
