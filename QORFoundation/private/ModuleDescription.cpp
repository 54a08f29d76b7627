/*
 * Stores the texts describing one module; an empty identifier passes without an assertion, since a
 * scan without a filter makes such descriptions.
 */
#include "ModuleDescription.h"

#include "Log.h"

namespace QOR {

ModuleDescription::ModuleDescription(UTF8String uid, const UTF8String& inName,
                                     const UTF8String& inPath)
    : mUID(uid), mName(inName), mPath(inPath) {
  QOR_ASSERT("QORFoundation", !inName.empty());
  QOR_ASSERT("QORFoundation", !inPath.empty());
}

}  // namespace QOR
