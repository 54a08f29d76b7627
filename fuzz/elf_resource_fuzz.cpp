// libFuzzer target: the ELF resource reader on an arbitrary file, as a plug-in scan meets it. The
// input becomes the whole content of an in-memory file, which is checked, searched for resources
// of several spellings and read, then loaded as a resource-only module and parsed for its
// identifier lines. Nothing may crash, hang, read outside what the file holds or leak.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ElfResources.h"
#include "Log.h"
#include "ModuleLoading.h"
#include "ModuleManager.h"

namespace {

int gFile = -1;
std::string gPath;

QOR::LogProcessorSuite* Silent() { return QOR::GetDroppingLogProcessorSuite(); }

bool Replace(const uint8_t* data, size_t size) {
  if (::ftruncate(gFile, 0) != 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::pwrite(gFile, data + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QOR::SetLogProcessorSource(&Silent);
  // The file lives in memory only; the reader opens it again by this path, as it would a library.
  gFile = ::memfd_create("elf_resource_fuzz", MFD_CLOEXEC);
  if (gFile < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  gPath = "/proc/self/fd/" + std::to_string(gFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22) || !Replace(data, size)) return 0;

  using namespace QOR::Platform;
  if (ElfImage* image = OpenElfImage(gPath.c_str())) {
    static const char* const kLookups[][2] = {
        {"TXT", "QORPLUGINUIDS"}, {"txt", "qorpluginuids"}, {"TXT", "OTHER"},
        {"", ""},                 {"TXT", ""},               {"a.b", "c"},
    };
    for (const auto& lookup : kLookups) {
      std::vector<QOR::UInt8> bytes;
      if (ReadElfResource(image, lookup[0], lookup[1], bytes) == ResourceLookup::kFound &&
          !bytes.empty()) {
        (void)*static_cast<volatile QOR::UInt8*>(&bytes.back());
      }
    }
    CloseElfImage(image);
  }

  if (QOR::OSModuleHandle module = QOR::OSLoadLibrary(QOR::UTF8String(gPath), true)) {
    std::vector<QOR::UInt8> bytes;
    QOR::OSLoadResourceData(module, "QORPLUGINUIDS", "txt", bytes);
    // A resource-only load never hands out a symbol: none of the file's code may run.
    if (QOR::OSGetProcAddress(module, "QORGetPluginSuite") != nullptr) std::abort();
    QOR::OSFreeLibrary(module);
  }

  QOR::ModuleManager::Descriptions found;
  QOR::ModuleManager::ParseModuleUIDs("QORPLUGINUIDS", QOR::UTF8String(gPath), found);
  for (const auto& description : found) {
    // An accepted line has a name and a UID.
    if (description->GetUID().empty() || description->GetName().empty()) std::abort();
  }
  return 0;
}
