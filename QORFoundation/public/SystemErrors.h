// The Windows-form system error codes the library reports and branches on, defined once. The
// platform layer maps the system's own errors onto them.
#pragma once

#include "QORBasicTypes.h"

namespace QOR {

constexpr UInt32 kErrorNone = 0;
constexpr UInt32 kErrorGeneric = 1;
constexpr UInt32 kErrorFileNotFound = 2;
constexpr UInt32 kErrorPathNotFound = 3;
constexpr UInt32 kErrorAccessDenied = 5;
constexpr UInt32 kErrorSharingViolation = 32;
constexpr UInt32 kErrorFileExists = 80;
constexpr UInt32 kErrorInvalidParameter = 87;
constexpr UInt32 kErrorDiskFull = 112;
constexpr UInt32 kErrorInsufficientBuffer = 122;
constexpr UInt32 kErrorInvalidFlags = 1004;
constexpr UInt32 kErrorNoUnicodeTranslation = 1113;

}  // namespace QOR
