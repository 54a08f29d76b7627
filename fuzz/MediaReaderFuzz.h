// What the media-reader fuzz targets share: the input written as a file in a private temporary
// folder, a check that the reader left that file as it was, and buffers of exactly the capacity
// handed over (AddressSanitizer sees a byte written past one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FileStream.h"
#include "Log.h"
#include "Paths.h"

namespace QOR {
namespace Fuzz {

inline LogProcessorSuite* Silent() { return GetDroppingLogProcessorSuite(); }

// A path in the temporary folder for this process, made once, with the extension.
inline const UTF8String& InputPath(const char* inExtension) {
  static UTF8String path;
  if (path.empty()) {
    if (MakeUniqueFilePath(UTF8String(), inExtension, "qor_fuzz", path) != kQorError_NoError) {
      std::fprintf(stderr, "no temporary folder for the fuzz input\n");
      std::abort();
    }
  }
  return path;
}

inline std::string ReadAll(const UTF8String& inPath) {
  FileStream file;
  file.open(inPath.c_str(), FileStream::In);
  std::string bytes;
  char block[65536];
  SInt64 got = 0;
  while (file.is_open() && file.read(block, sizeof(block), &got) == kQorError_NoError && got > 0) {
    bytes.append(block, static_cast<size_t>(got));
  }
  return bytes;
}

inline void WriteInput(const UTF8String& inPath, const uint8_t* inData, size_t inSize) {
  FileStream file;
  file.open(inPath.c_str(), FileStream::Out);
  if (!file.is_open() ||
      (inSize > 0 && file.write(inData, static_cast<UInt32>(inSize)) != kQorError_NoError)) {
    std::fprintf(stderr, "the fuzz input cannot be written\n");
    std::abort();
  }
}

// Aborts unless the file holds exactly the input.
inline void CheckUnchanged(const UTF8String& inPath, const uint8_t* inData, size_t inSize) {
  const std::string now = ReadAll(inPath);
  if (now.size() != inSize || (inSize > 0 && std::memcmp(now.data(), inData, inSize) != 0)) {
    std::fprintf(stderr, "the reader changed its input file\n");
    std::abort();
  }
}

// A heap block of exactly inBytes bytes (at least one, so the pointer is never null).
inline std::unique_ptr<uint8_t[]> Block(int32_t inBytes) {
  return std::unique_ptr<uint8_t[]>(new uint8_t[inBytes > 0 ? static_cast<size_t>(inBytes) : 1]);
}

}  // namespace Fuzz
}  // namespace QOR
