// Readable GoogleTest output for the library's value types.
#pragma once

#include <ostream>

#include "UTF8String.h"

namespace QOR {
inline void PrintTo(const UTF8String& text, std::ostream* out) { *out << '"' << text.c_str() << '"'; }
}  // namespace QOR
