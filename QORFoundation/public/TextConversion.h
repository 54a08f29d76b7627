// Our own UTF-16 (char16_t) to UTF-8 converter and back.
//
// Invalid input (a lone surrogate, a malformed UTF-8 sequence) becomes U+FFFD, as the Windows
// converter does with default flags. Input ends at its first NUL unit. A null input answers false
// with the error 87 (invalid parameter).
#pragma once

#include <string>

#include "QORBasicTypes.h"

namespace QOR {

bool UTF16ToUTF8(const char16_t* in, std::string& out, UInt32* outError);
bool UTF8ToUTF16(const char* in, std::u16string& out, UInt32* outError);

}  // namespace QOR
