// libFuzzer target: the validator and every property-list reader on arbitrary bytes, then the
// writers that act on what the readers found, on an owned copy. Nothing may crash, hang or read
// outside the bytes; the sanitizers the target is built with check the last.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "Log.h"
#include "PropertyList.h"

namespace {

using QOR::PropertyList;
using QOR::PropertyPointer;
using QOR::SInt32;

QOR::LogProcessorSuite* Silent() { return QOR::GetDroppingLogProcessorSuite(); }

void ReadAt(const PropertyList& list, SInt32 p) {
  SInt32 i32;
  QOR::UInt32 u32;
  QOR::SInt64 i64;
  QOR::Float64 f64;
  bool flag;
  const char* text;
  const void* bytes;
  SInt32 size;
  list.IsNode(p);
  list.GetInt32(p, &i32);
  list.GetUInt32(p, &u32);
  list.GetInt64(p, &i64);
  list.GetDouble(p, &f64);
  list.GetBool(p, &flag);
  if (list.GetString(p, &text)) (void)std::strlen(text);
  if (list.GetBinary(p, &bytes, &size) && size > 0) (void)static_cast<const uint8_t*>(bytes)[size - 1];
  if (list.GetName(p, &text, &size)) (void)std::strlen(text);
  list.__next(p);
  list.__skip_name(p);
  list.CountChildren(p);
  list.GetChild(p, 0);
  list.GetChild(p, 2);
  list.GetLevelEnd(p);
  list.FindNameFrom("Name", p);
  std::vector<SInt32> enclosing;
  list.__get_enclosing_containers(p, &enclosing);
}

void Walk(const PropertyPointer& cursor, int depth, int* budget) {
  if (depth > 16 || --*budget < 0) return;
  SInt32 i32;
  cursor.GetSInt32Out(&i32);
  if (const char* text = cursor.GetString()) (void)std::strlen(text);
  if (const char* name = cursor.GetName()) (void)std::strlen(name);
  cursor["Name"];
  cursor.GetSibling(1);
  const PropertyList node = cursor.GetNode();
  node.Count();
  PropertyList view;
  if (cursor.GetNodeView(view)) view.FindName("Name");
  const SInt32 count = cursor.Count();
  for (SInt32 i = 0; i < count && i < 8; ++i) Walk(cursor[i], depth + 1, budget);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QOR::SetLogProcessorSource(&Silent);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const SInt32 n = static_cast<SInt32>(size);
  SInt32 okBytes = 0;
  QOR::UTF8String error;
  PropertyList::IsValidPropertyListData(data, n, &okBytes, &error);

  PropertyList view(data, n);
  const PropertyList copy(view);
  (void)(view == copy);
  for (const PropertyList* list : {static_cast<const PropertyList*>(&view), &copy}) {
    list->Count();
    list->IsEmpty();
    list->FindName("Name");
    // Every offset near the start, the word-aligned ones up to 512 (records start on words) and
    // every record the top level chains to: each read walks the list, so reading at every byte of
    // a large input would crawl.
    for (SInt32 p = -1; p <= n + 1 && p < 512; p += (p < 64 ? 1 : 4)) ReadAt(*list, p);
    for (SInt32 p = 0, steps = 0; p >= 0 && p < n && steps < 256; ++steps) {
      if (p >= 512) ReadAt(*list, p);
      const SInt32 next = list->__next(p);
      if (next <= p) break;
      p = next;
    }
    ReadAt(*list, n - 4);
    int budget = 2000;
    Walk(const_cast<PropertyList*>(list)->Begin(), 0, &budget);
    Walk((*list)[0], 0, &budget);
  }

  PropertyList owned;
  if (n >= 4) owned.SetData(data, n, true);
  try {
    for (SInt32 i = 0; i < 8; ++i) {
      PropertyPointer cursor = owned[i];
      if (cursor.IsMissing()) break;
      if (cursor.IsString()) cursor.SetString("replacement");
      if (cursor.IsInt32()) cursor.SetInt32(1);
      if (cursor.IsNode()) {
        cursor.AddToArrayEnd(PropertyList("%s", "entry"));
        owned[i].SetNode(PropertyList("k%i", 1));
      }
    }
    owned.AddInt32Named("added", 2);
    owned.Append(owned);
    owned["node"].SetNode(owned);
  } catch (const std::exception&) {
    // Growth failure is reported by exception; nothing else may throw.
  }
  return 0;
}
