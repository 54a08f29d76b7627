// QOR::ModuleDescription: the identifier, display name and file path of one discovered module.
#pragma once

#include "UTF8String.h"

namespace QOR {

class ModuleDescription {
 public:
  // An empty name or path fails its assertion; the description is made all the same.
  ModuleDescription(UTF8String uid, const UTF8String& inName, const UTF8String& inPath);

  UTF8String GetUID() const { return mUID; }
  UTF8String GetName() const { return mName; }
  UTF8String GetPath() const { return mPath; }

 private:
  UTF8String mUID;
  UTF8String mName;
  UTF8String mPath;
};

}  // namespace QOR
