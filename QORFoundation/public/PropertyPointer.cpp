/*
 * Reads and writes single properties of a list through a cursor made of an offset, a borrowed list
 * and perhaps a pending name. Each call checks that a list is there and then forwards the offset
 * to it, so the record layout stays in PropertyList. Navigation first resolves the node at the
 * cursor through Node, then searches only between its content start and content end, and answers
 * with a new cursor. Value setters share one template that either overwrites, refuses or appends.
 * A failed lookup is carried as offset -1 and not as an error, so chained lookups need no checks
 * in between.
 */
#include "PropertyPointer.h"

#include <string>
#include <vector>

#include "LogMessage.h"

namespace QOR {
namespace {
constexpr const char kComponent[] = "QORFoundation";

// The course of every value setter: a property of the setter's kind is overwritten in place,
// one of another kind is refused after the assertion message, and a missing property with a
// pending name is added under that name.
template <typename Value>
void SetOrAdd(const PropertyPointer& target, Value value,
              bool (PropertyList::*isKind)(SInt32) const,
              bool (PropertyList::*setInPlace)(SInt32, Value),
              void (PropertyList::*addNamed)(const char*, Value), const char* assertion) {
  PropertyList* list = target.GetList();
  if (list == nullptr) return;
  const SInt32 pointer = target.GetPointer();
  // Offset 0 is a real position, the first in the list, so only negative offsets count as missing.
  if (pointer >= 0) {
    // The kind is tested before anything is written, so setInPlace is reached only for a record of
    // the matching kind.
    if (!(list->*isKind)(pointer)) {
      QOR_ASSERT_FAILED(kComponent, assertion);
      return;
    }
    (list->*setInPlace)(pointer, value);
    // Leaving here keeps an existing property from also being appended when the cursor carries a
    // name.
    return;
  }
  // The name lives in the cursor and not in the list's block, so it stays valid while the append
  // grows that block. The cursor itself is const and keeps its negative offset: a second setter
  // call on it comes through this branch again.
  const std::string& name = target.GetPendingName();
  if (!name.empty()) (list->*addNamed)(name.c_str(), value);
}

}  // namespace

PropertyPointer::PropertyPointer() : mPointer(-1), mPList(nullptr) {}

PropertyPointer::PropertyPointer(SInt32 pointer, PropertyList* list)
    : mPointer(pointer), mPList(list) {}

// A std::string must not be built from a null pointer, so a null name becomes an empty one, which
// the setters treat as no pending name.
PropertyPointer::PropertyPointer(SInt32 pointer, PropertyList* list, const char* name)
    : mPointer(pointer), mPList(list), mPendingName(name != nullptr ? name : "") {}

// ---- Type tests -----------------------------------------------------------------------------

bool PropertyPointer::IsInt32() const { return mPList != nullptr && mPList->IsInt32(mPointer); }
// Only a null list is caught in these tests; a negative offset is passed on to the list, which has
// to answer false for it.
bool PropertyPointer::IsUInt32() const { return mPList != nullptr && mPList->IsUInt32(mPointer); }
bool PropertyPointer::IsInt64() const { return mPList != nullptr && mPList->IsInt64(mPointer); }
bool PropertyPointer::IsDouble() const { return mPList != nullptr && mPList->IsDouble(mPointer); }
bool PropertyPointer::IsBool() const { return mPList != nullptr && mPList->IsBool(mPointer); }
bool PropertyPointer::IsString() const { return mPList != nullptr && mPList->IsString(mPointer); }
bool PropertyPointer::IsBinary() const { return mPList != nullptr && mPList->IsBinary(mPointer); }
bool PropertyPointer::IsNode() const { return mPList != nullptr && mPList->IsNode(mPointer); }

// ---- Getters --------------------------------------------------------------------------------

SInt32 PropertyPointer::GetSInt32() const {
  // A stored 0 and a failed read return the same number and differ only in the log line. Callers
  // that must tell them apart need GetSInt32Out.
  SInt32 value = 0;
  if (mPList != nullptr && mPList->GetInt32(mPointer, &value)) return value;
  QOR_LOG_ERROR(kComponent, "error: property is not of type SInt32");
  return 0;
}

SInt64 PropertyPointer::GetSInt64() const {
  SInt64 value = 0;
  if (mPList != nullptr && mPList->GetInt64(mPointer, &value)) return value;
  QOR_LOG_ERROR(kComponent, "error: property is not of type SInt64");
  return 0;
}

Float64 PropertyPointer::GetFloat64() const {
  Float64 value = 0.0;
  if (mPList != nullptr && mPList->GetDouble(mPointer, &value)) return value;
  QOR_LOG_ERROR(kComponent, "error: property is not of type Float64");
  return 0.0;
}

bool PropertyPointer::GetSInt32Out(SInt32* out) const {
  return mPList != nullptr && mPList->GetInt32(mPointer, out);
}

bool PropertyPointer::GetSInt64Out(SInt64* out) const {
  return mPList != nullptr && mPList->GetInt64(mPointer, out);
}

bool PropertyPointer::GetFloat64Out(Float64* out) const {
  return mPList != nullptr && mPList->GetDouble(mPointer, out);
}

bool PropertyPointer::GetUInt32(UInt32* out) const {
  return mPList != nullptr && mPList->GetUInt32(mPointer, out);
}

bool PropertyPointer::GetBool(bool* out) const {
  return mPList != nullptr && mPList->GetBool(mPointer, out);
}

bool PropertyPointer::GetBinary(const void** outBytes, SInt32* outSize) const {
  return mPList != nullptr && mPList->GetBinary(mPointer, outBytes, outSize);
}

const char* PropertyPointer::GetString() const {
  const char* text = nullptr;
  if (mPList != nullptr && mPList->GetString(mPointer, &text)) return text;
  return nullptr;
}

bool PropertyPointer::GetStringOut(const char** out) const {
  return mPList != nullptr && mPList->GetString(mPointer, out);
}

const char* PropertyPointer::GetName() const {
  const char* text = nullptr;
  // The list's GetName also reports a number through this argument; it is not used here.
  SInt32 stored = 0;
  if (mPList != nullptr && mPointer >= 0 && mPList->GetName(mPointer, &text, &stored)) return text;
  return nullptr;
}

// ---- Navigation -----------------------------------------------------------------------------

bool PropertyPointer::Node(SInt64* outBegin, SInt64* outContent, SInt64* outSize) const {
  return mPList != nullptr && mPointer >= 0 &&
         mPList->NodeContent(mPointer, outBegin, outContent, outSize);
}

// The size is not asked for, so an empty node also gives a cursor that is not missing, placed at
// its content start.
PropertyPointer PropertyPointer::GetContentPointer() const {
  SInt64 content = 0;
  // The answer keeps the list but no pending name, so a value setter on it changes nothing.
  if (!Node(nullptr, &content, nullptr)) return PropertyPointer(-1, mPList);
  return PropertyPointer(static_cast<SInt32>(content), mPList);
}

PropertyPointer PropertyPointer::operator[](SInt32 index) const {
  SInt64 content = 0;
  SInt64 size = 0;
  if (!Node(nullptr, &content, &size)) return PropertyPointer(-1, mPList);
  // Stays -1, a missing cursor, unless the lookup stores an offset; its return value is not looked
  // at.
  SInt32 found = -1;
  // The node's own end bounds its level: no walk from the start of the list is needed.
  mPList->GetChildPointerWithin(static_cast<SInt32>(content), content + size, index, &found);
  return PropertyPointer(found, mPList);
}

// With content at 20 and size 30, the name is searched from 20 up to 50, so an equal name outside
// this node is not found.
PropertyPointer PropertyPointer::operator[](const char* name) const {
  SInt64 content = 0;
  SInt64 size = 0;
  if (!Node(nullptr, &content, &size)) return PropertyPointer(-1, mPList);
  return PropertyPointer(mPList->FindNameInRange(name, content, content + size), mPList);
}

bool PropertyPointer::HasProperty(const char* name) const { return (*this)[name].mPointer >= 0; }

SInt32 PropertyPointer::Count() const {
  if (mPList == nullptr || mPointer < 0) return 0;
  SInt64 content = 0;
  SInt64 size = 0;
  // The node case has to come first: CountChildren starts at the cursor's own position and would
  // count the node with its siblings instead of its children.
  if (Node(nullptr, &content, &size)) return mPList->CountInRange(content, content + size);
  return mPList->CountChildren(mPointer);
}

PropertyPointer PropertyPointer::GetSibling(SInt32 index) const {
  if (mPList == nullptr || mPointer < 0) return PropertyPointer(-1, mPList);
  return PropertyPointer(mPList->GetChild(mPointer, index), mPList);
}

SInt32 PropertyPointer::GetNodeSize() const {
  SInt64 size = 0;
  // An empty node gives 0, so -1 is left to mean that there is no node.
  if (!Node(nullptr, nullptr, &size)) return -1;
  return static_cast<SInt32>(size);
}

PropertyList PropertyPointer::GetNode() const {
  PropertyList copy;
  SInt64 content = 0;
  SInt64 size = 0;
  // An empty node and a property that is no node both give an empty list; GetNodeView tells them
  // apart by its result.
  if (Node(nullptr, &content, &size) && size > 0) {
    copy.SetData(mPList->GetData() + content, static_cast<SInt32>(size), true);
  }
  return copy;
}

bool PropertyPointer::GetNodeView(PropertyList& out) const {
  SInt64 content = 0;
  SInt64 size = 0;
  if (!Node(nullptr, &content, &size)) return false;
  // The view of an empty node gets a null pointer and no address inside the list, and the call
  // still succeeds because the node exists.
  if (size == 0) {
    out.SetData(nullptr, 0, false);  // leaves out empty
  } else {
    out.SetData(mPList->GetData() + content, static_cast<SInt32>(size), false);
  }
  return true;
}

bool PropertyPointer::AddToArrayEnd(const PropertyList& other) {
  if (mPList == nullptr) return false;
  if (mPointer < 0) return mPList->InsertList(mPList->GetSize(), other);
  SInt64 begin = 0;
  SInt64 content = 0;
  SInt64 size = 0;
  if (Node(&begin, &content, &size)) {
    // The nodes enclosing the level end are this node and its ancestors: found without walking
    // the node's children, so that filling a wide array stays linear.
    std::vector<SInt32> enclosing;
    mPList->__get_enclosing_containers(static_cast<SInt32>(begin), &enclosing);
    // The lookup at begin yields the ancestors, so the node itself is added last, giving outermost
    // to innermost only if the list reports them in that order.
    enclosing.push_back(static_cast<SInt32>(begin));
    // With content at 108 and size 40, the bytes go in at 148, behind the last child and still
    // inside the node.
    return mPList->InsertListWithHint(content + size, other, &enclosing);
  }
  return mPList->InsertList(mPList->GetLevelEnd(mPointer), other);
}

// ---- Setters --------------------------------------------------------------------------------

void PropertyPointer::SetInt32(SInt32 value) {
  // The three member functions must belong to the same value type, since the kind test is what
  // guards the in-place write.
  SetOrAdd(*this, value, &PropertyList::IsInt32, &PropertyList::SetInt32,
           &PropertyList::AddInt32Named, "mPList->IsInt32( mPointer)");
}

void PropertyPointer::SetInt64(SInt64 value) {
  SetOrAdd(*this, value, &PropertyList::IsInt64, &PropertyList::SetInt64,
           &PropertyList::AddInt64Named, "mPList->IsInt64(mPointer)");
}

void PropertyPointer::SetDouble(Float64 value) {
  SetOrAdd(*this, value, &PropertyList::IsDouble, &PropertyList::SetDouble,
           &PropertyList::AddDoubleNamed, "mPList->IsDouble(mPointer)");
}

void PropertyPointer::SetString(const char* text) {
  SetOrAdd(*this, text, &PropertyList::IsString, &PropertyList::SetString,
           &PropertyList::AddStringNamed, "mPList->IsString( mPointer )");
}

bool PropertyPointer::SetNode(const PropertyList& other) {
  if (mPList == nullptr) return false;
  // No kind test happens here; refusing a property that is not a node is left to
  // ReplaceNodeContent, or to SetNodeChecked before the call.
  if (mPointer >= 0) return mPList->ReplaceNodeContent(mPointer, other);
  if (!mPendingName.empty()) return mPList->AddNodeNamedChecked(mPendingName.c_str(), other);
  return false;
}

bool PropertyPointer::SetNodeChecked(const PropertyList& other) {
  // A missing cursor passes this test on purpose, so SetNode can still create the node from a
  // pending name.
  if (mPList != nullptr && mPointer >= 0 && !mPList->IsNode(mPointer)) return false;
  return SetNode(other);
}

bool PropertyPointer::SetStringInPlace(const char* text) {
  // A pending name is ignored, unlike in SetString, and a wrong kind gives false without an
  // assertion message.
  if (mPList == nullptr || mPointer < 0 || !mPList->IsString(mPointer)) return false;
  return mPList->SetString(mPointer, text);
}

}  // namespace QOR
