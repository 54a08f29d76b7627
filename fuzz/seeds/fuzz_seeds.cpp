// fuzz_seeds <target> <folder>: writes the seed corpus of one fuzz target into folder, made with
// the byte builders the unit tests use, so fuzzing starts from well-formed inputs of every kind
// and their common damages. A target without a seed function gets no seeds (an empty corpus).
//
// To give a new target seeds, add a function below and a row in kSeedMakers.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CacheFileBuilder.h"
#include "ElfBuilder.h"
#include "PropertyList.h"
#include "PropertyListTestSupport.h"

namespace {

using QOR::PropertyList;
using QOR::Test::CacheFileBuilder;

using Seeds = std::vector<std::string>;

std::string BytesOf(const PropertyList& list) {
  return std::string(reinterpret_cast<const char*>(list.GetData()),
                     static_cast<size_t>(list.GetSize()));
}

std::string BytesOf(const QOR::Test::Golden& golden) {
  return std::string(golden.bytes.begin(), golden.bytes.end());
}

Seeds PropertyListSeeds() {
  using QOR::Test::M;
  Seeds seeds;
  seeds.push_back(BytesOf(PropertyList()));
  seeds.push_back(BytesOf(PropertyList("Name%s", "value")));
  seeds.push_back(BytesOf(PropertyList("a%ib%Ic%jd%de%zf%b", 1, 2, static_cast<QOR::SInt64>(3),
                                       4.5, 1)));
  seeds.push_back(BytesOf(PropertyList("Name%snode%n%[x%iy%s%]list%a%[%i%i%i%]", "n", 7, "y", 1,
                                       2, 3)));
  PropertyList nested;
  nested.BeginNodeNamed("outer");
  nested.BeginNodeNamed("inner");
  nested.AddStringNamed("Name", "deep");
  nested.AddBinary("blob", "\x01\x02\x03\x04\x05", 5);
  nested.EndNode();
  nested.AddUInt32Named("u", 0xFFFFFFFFu);
  nested.AddInt64Named("j", INT64_MIN);
  nested.AddDoubleNamed("d", -0.0);
  nested.AddBoolNamed("z", true);
  nested.EndNode();
  seeds.push_back(BytesOf(nested));
  // Over 512 bytes, so the index cache is built.
  PropertyList large;
  for (int i = 0; i < 100; ++i) large.AddInt32Named(("k" + std::to_string(i)).c_str(), i);
  seeds.push_back(BytesOf(large));
  // Hand-spelled records: a bare magic, a truncated string and an unterminated node.
  seeds.push_back(BytesOf(QOR::Test::Golden().W(M)));
  seeds.push_back(BytesOf(QOR::Test::Golden().W(M).W(M + 3).W(8).Text("abc")));
  seeds.push_back(BytesOf(QOR::Test::Golden().W(M).W(M + 1).W(4)));
  return seeds;
}

Seeds ElfResourceSeeds() {
  using QOR::Test::BuildElf;
  using QOR::Test::BuildElfWithUIDs;
  Seeds seeds;
  seeds.push_back(BuildElfWithUIDs("analyzer:com.example.analyzer\n").bytes);
  seeds.push_back(BuildElfWithUIDs("one:uid.one\r\ntwo:uid.two\rthree:uid.three").bytes);
  seeds.push_back(BuildElfWithUIDs("no colon here\n").bytes);
  seeds.push_back(BuildElfWithUIDs(std::string("cut:at\0nul", 10)).bytes);
  seeds.push_back(BuildElfWithUIDs("").bytes);
  seeds.push_back(BuildElf({{".text", std::string(32, '\xC3')},
                            {".data", "payload"},
                            {".qorres.TXT.OTHER", "other resource"},
                            {".QORRES.txt.qorpluginuids", "mixed:case"}})
                      .bytes);
  seeds.push_back(BuildElf({{".text", std::string(8, '\x90')}}).bytes);
  // A section table whose count says zero (the real count sits in section 0).
  QOR::Test::ElfFile extended = BuildElfWithUIDs("ext:count");
  extended.Put16(60, 0);
  extended.Put64(extended.SectionField(0, 32), extended.sectionCount);
  seeds.push_back(extended.bytes);
  return seeds;
}

Seeds UtfConversionSeeds() {
  return {
      std::string("plain ASCII text"),
      std::string("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"),  // 2, 3 and 4 bytes
      std::string("\xC0\xAF \xE0\x80\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xF8\x88\x80\x80\x80"),
      std::string("\xE2\x82 cut \xF0\x9F\x98"),
      // UTF-16 code units, little-endian: a pair, a lone high and a lone low surrogate.
      std::string("a\0\x3D\xD8\x00\xDE" "b\0\x3D\xD8" "c\0\x00\xDE", 14),
      std::string("\xFF\xFE\xFF\xFF\x00\x00\x00\xD8", 8),
  };
}

Seeds DataCacheSeeds() {
  Seeds seeds;
  seeds.push_back(CacheFileBuilder::NewFileBytes());
  {
    CacheFileBuilder file;
    file.Header();
    const int64_t second = file.Position() + 24 + 3;
    file.Record(1, 0.0, "abc", second).Record(1, 0.5, "defgh").Record(2, 1.0, "");
    file.Footer({{1, "track.one"}, {2, "track.two"}},
                CacheFileBuilder::ProcessNextEntry("track.one", 1, 25));
    seeds.push_back(file.Bytes());
  }
  {
    CacheFileBuilder file;
    file.Header();
    file.Footer({});
    seeds.push_back(file.Bytes());
  }
  {
    CacheFileBuilder file;  // a record claiming more bytes than follow
    file.Header();
    file.RecordHeader(1, 1000, 0.0, 0).Raw("short");
    file.Footer({{1, "t"}});
    seeds.push_back(file.Bytes());
  }
  {
    CacheFileBuilder file;  // two records whose next links point at each other
    file.Header();
    file.Record(3, 2.0, "first");
    const int64_t second = file.Position();
    const int64_t third = second + 24 + 4;
    file.Record(3, 2.5, "loop", third).Record(3, 3.0, "back", second);
    file.FooterWithMetadataSize({{3, "loop"}}, 2, "too long metadata");
    seeds.push_back(file.Bytes());
  }
  return seeds;
}

struct SeedMaker {
  const char* target;
  Seeds (*make)();
};

const SeedMaker kSeedMakers[] = {
    {"property_list_fuzz", &PropertyListSeeds},
    {"elf_resource_fuzz", &ElfResourceSeeds},
    {"utf_conversion_fuzz", &UtfConversionSeeds},
    {"data_cache_fuzz", &DataCacheSeeds},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds <target> <folder>\n");
    return 2;
  }
  const std::string target = argv[1];
  const std::string folder = argv[2];
  for (const SeedMaker& maker : kSeedMakers) {
    if (target != maker.target) continue;
    const Seeds seeds = maker.make();
    for (size_t i = 0; i < seeds.size(); ++i) {
      const std::string path = folder + "/seed-" + std::to_string(i);
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
      if (!out) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
        return 1;
      }
    }
    std::printf("%s: %zu seeds\n", target.c_str(), seeds.size());
    return 0;
  }
  std::printf("%s: no seeds (starts from an empty corpus)\n", target.c_str());
  return 0;
}
