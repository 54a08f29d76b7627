// PropertyPointer: the typed cursor through which the library reads and sets single properties of
// a PropertyList (request["Name"], response["QorError"], node[3]).
//
// A cursor is a plain offset into one list, which it does not own and must not outlive; any write
// that moves bytes (insertion, resizing a string or a node) makes other cursors into that list
// point elsewhere, and pointers handed out by getters die with any write that grows the block. A
// cursor for a missing top-level name keeps the name, so that a setter creates the property;
// children are never created through a cursor. Missing properties are ordinary: getters answer
// neutral values, navigation answers missing cursors, setters without a name do nothing.
#pragma once

#include <string>

#include "PropertyList.h"
#include "QORBasicTypes.h"

namespace QOR {

class PropertyPointer {
 public:
  // A missing cursor into no list.
  PropertyPointer();
  PropertyPointer(SInt32 pointer, PropertyList* list);
  // With a pending name: a setter on a missing cursor appends name and value.
  PropertyPointer(SInt32 pointer, PropertyList* list, const char* name);

  SInt32 GetPointer() const { return mPointer; }
  PropertyList* GetList() const { return mPList; }
  bool IsMissing() const { return mPointer < 0 || mPList == nullptr; }
  const std::string& GetPendingName() const { return mPendingName; }

  // ---- Type tests (false when missing) ----
  bool IsInt32() const;
  bool IsUInt32() const;
  bool IsInt64() const;
  bool IsDouble() const;
  bool IsBool() const;
  bool IsString() const;
  bool IsBinary() const;
  // Also the test for an array.
  bool IsNode() const;

  // ---- Getters ----
  // Missing or of another type: "error: property is not of type SInt32" (and so on), then 0.
  SInt32 GetSInt32() const;
  SInt64 GetSInt64() const;
  Float64 GetFloat64() const;
  // Missing or of another type: false, the output untouched, no message.
  bool GetSInt32Out(SInt32* out) const;
  bool GetSInt64Out(SInt64* out) const;
  bool GetFloat64Out(Float64* out) const;
  bool GetUInt32(UInt32* out) const;
  bool GetBool(bool* out) const;
  bool GetBinary(const void** outBytes, SInt32* outSize) const;
  // Inside the list; null when missing or not a string.
  const char* GetString() const;
  bool GetStringOut(const char** out) const;
  // The property's name inside the list; null when it has none.
  const char* GetName() const;

  // ---- Navigation ----
  // The first child position of a node (its content start); missing for any other property.
  PropertyPointer GetContentPointer() const;
  // The index-th child of a node; missing when not a node or out of range.
  PropertyPointer operator[](SInt32 index) const;
  // The child of that name; missing (without a pending name) when not a node or no such child.
  PropertyPointer operator[](const char* name) const;
  bool HasProperty(const char* name) const;
  // 0 when missing; a node's children; otherwise the properties from here to the end of the level.
  SInt32 Count() const;
  // The index-th property counted from this one within its level (0 is this one).
  PropertyPointer GetSibling(SInt32 index) const;
  // The node's content size; -1 when not a node.
  SInt32 GetNodeSize() const;
  // An owned copy of the node's content; an empty list when not a node.
  PropertyList GetNode() const;
  // Makes out wrap the node's content in place (valid while the list is unchanged); false when
  // not a node. An empty node leaves out empty.
  bool GetNodeView(PropertyList& out) const;
  // A node: other's bytes become its last children. Any other property: they go to the end of
  // its level; a missing cursor: to the end of the data. False when the magics differ.
  bool AddToArrayEnd(const PropertyList& other);

  // ---- Setters ----
  // Existing property of the setter's type: overwritten in place (a string record is resized).
  // Existing of another type: an assertion is logged and nothing changes. Missing with a pending
  // name: name and value are appended at the end of the data. Missing without one: nothing.
  void SetInt32(SInt32 value);
  void SetInt64(SInt64 value);
  void SetDouble(Float64 value);
  void SetString(const char* text);
  // A node: its content is replaced by other's bytes. Missing with a pending name: name and a
  // node holding other's bytes are appended (other may be the list itself). False otherwise, or
  // when the magics differ (nothing is then written).
  bool SetNode(const PropertyList& other);
  // As SetNode, but false for an existing property that is not a node.
  bool SetNodeChecked(const PropertyList& other);
  // Rewrites an existing string; false when missing or not a string; never creates.
  bool SetStringInPlace(const char* text);

 private:
  friend class PropertyList;

  // The node's begin record, content start and content size; false when not a node.
  bool Node(SInt64* outBegin, SInt64* outContent, SInt64* outSize) const;

  SInt32 mPointer;
  PropertyList* mPList;
  std::string mPendingName;
};

}  // namespace QOR
