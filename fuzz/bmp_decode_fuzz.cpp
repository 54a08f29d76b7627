// libFuzzer target: any bytes through format detection, the BMP decoder and detected decoding.
#include "ImageDecodeFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return QOR::ImageEncoding::FuzzImageDecode(data, size, QOR::ImageEncoding::kImageFormat_Bmp);
}
