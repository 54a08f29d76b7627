// media_fuzz_seeds <target> <folder>: writes the seed corpus of mav_reader_fuzz or
// wave_reader_fuzz into folder (created when missing), one file per seed. Exits 0; 1 when a file
// cannot be written; 2 for bad usage or an unknown target.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MediaFuzzSeeds.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: media_fuzz_seeds <mav_reader_fuzz|wave_reader_fuzz> <folder>\n");
    return 2;
  }
  std::vector<std::string> seeds;
  if (std::strcmp(argv[1], "mav_reader_fuzz") == 0) {
    seeds = QOR::Test::MavReaderSeeds();
  } else if (std::strcmp(argv[1], "wave_reader_fuzz") == 0) {
    seeds = QOR::Test::WaveReaderSeeds();
  } else {
    std::fprintf(stderr, "media_fuzz_seeds: no seeds for '%s'\n", argv[1]);
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(argv[2], error);
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(argv[2]) + "/seed_" + std::to_string(i);
    std::ofstream file(path, std::ios::binary);
    file.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
    if (!file) {
      std::fprintf(stderr, "media_fuzz_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
