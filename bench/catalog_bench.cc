// Benchmark: reading the firmware catalogue for one adapter when it holds 100,000 entries.
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inventory/catalog.h"
#include "inventory/viviz_AZA.h"

namespace {

// Every one of the key's five values appears among the attributes of an entry whose DEVICE_TYPE is
// 2628; entries carrying 2631 differ from it in that value.
constexpr const char* kKey = "8086-24F0-8086-2628-2628";

// One entry in a hundred fits the adapter, as when a catalogue serves many card types.
std::string catalogue_text(int entries) {
  std::string xml = "<?xml version=\"1.0\"?>\n<NICFWData>\n";
  for (int i = 0; i < entries; ++i) {
    std::string n = std::to_string(i);
    // i % 100 is zero only for i = 0, 100, 200 and so on, so 1,000 entries hold 10 that carry 2628
    // and 100,000 hold 1,000; rom repeats every 1,000 entries, while names and firmware files stay
    // unique.
    xml += "<Nic name=\"hfi " + n + "\" venid=\"8086\" devid=\"24f0\" subvenid=\"8086\" " +
           "DEVICE_TYPE=\"" + (i % 100 ? "2631" : "2628") + "\" subdevid=\"2628\" rom=\"1." +
           std::to_string(i % 1000) + ".0\" fwFile1=\"main" + n + ".bin\" fwFile2=\"second" + n +
           ".bin\"/>\n";
  }
  return xml + "</NICFWData>\n";
}

void BM_CatalogueFromMemory(benchmark::State& state) {
  // Built once, outside the timed loop, so only the reading is measured.
  const std::string xml = catalogue_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<XMLFW_INFO> entries;
    // Reads straight from memory without going through open_xml_reader; XML_PARSE_NONET keeps
    // libxml2 off the network.
    xmlTextReaderPtr reader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()),
                                                 "bench.xml", nullptr, XML_PARSE_NONET);
    read_catalogue_entries(reader, parse_catalogue_key(kKey), &entries);
    close_xml_reader(reader);
    // Keeps the compiler from dropping the entries as unused.
    benchmark::DoNotOptimize(entries.data());
  }
  // Every iteration reads the whole text once, so this lets the report show throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_CatalogueFromMemory)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CatalogueFromFile(benchmark::State& state) {
  // mkstemp replaces the six X's in place, so path then names the file it created.
  char path[] = "/tmp/zomek_benchXXXXXX";
  int fd = mkstemp(path);
  const std::string xml = catalogue_text(static_cast<int>(state.range(0)));
  // A short write is treated like a failed mkstemp.
  if (fd < 0 || write(fd, xml.data(), xml.size()) != static_cast<ssize_t>(xml.size())) {
    state.SkipWithError("cannot write the catalogue file");
    return;
  }
  close(fd);
  for (auto _ : state) {
    std::vector<XMLFW_INFO> entries;
    XmlRefusal refusal;
    std::string why;
    // Unlike the memory benchmark, this goes through open_xml_reader with kCatalogueBounds, so the
    // gap between the two includes whatever that opening adds.
    xmlTextReaderPtr reader = open_xml_reader(path, kCatalogueBounds, &refusal, &why);
    read_catalogue_entries(reader, parse_catalogue_key(kKey), &entries);
    close_xml_reader(reader);
    benchmark::DoNotOptimize(entries.data());
  }
  unlink(path);
}
BENCHMARK(BM_CatalogueFromFile)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
