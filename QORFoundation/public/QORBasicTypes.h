// Fixed-width type names and the result codes used throughout the library.
#pragma once

#include <cstdint>

#include "QOR/QORTypes.h"

namespace QOR {

using SInt8 = int8_t;
using UInt8 = uint8_t;
using SInt16 = int16_t;
using UInt16 = uint16_t;
using SInt32 = int32_t;
using UInt32 = uint32_t;
using SInt64 = int64_t;
using UInt64 = uint64_t;
using Float32 = float;
using Float64 = double;

}  // namespace QOR
