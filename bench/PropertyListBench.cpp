// The stand-in host's reading of a library's property list on files built
// to make a careless reader do work far beyond their size (see
// tests/support/HostileLibraries.h), each shape at four sizes, a doubling
// apart. The reader's work is linear when the bytes per second stay level
// as the size grows; the real library is read beside them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostsim/Library.h"
#include "hostsim/LibraryFile.h"
#include "tests/support/HostileLibraries.h"

namespace duskara {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Read(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(hostsim::FindPropertyListBytes(file));
    } catch (const hostsim::PropertyListError&) {
      // The hostile files hold no list: a refusal is the expected end.
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(file.size()));
  state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
}

void Register() {
  // Scale 8 is the size of the test's files.
  for (const std::uint32_t scale : {1u, 2u, 4u, 8u}) {
    const std::string size = "/scale:" + std::to_string(scale);
    benchmark::RegisterBenchmark(("PeOneLongName" + size).c_str(), [scale](benchmark::State& s) {
      Read(s, testing::PeWithOneLongName(131070 * scale / 8,
                                         static_cast<std::uint16_t>(65535 * scale / 8)));
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("PeManySections" + size).c_str(), [scale](benchmark::State& s) {
      Read(s, testing::PeWithManySections(static_cast<std::uint16_t>(65535 * scale / 8),
                                          131070 * scale / 8));
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ElfUnterminatedNames" + size).c_str(), [scale](
                                                                              benchmark::State& s) {
      Read(s, testing::ElfWithUnterminatedNames(static_cast<std::uint16_t>(60000 * scale / 8),
                                                (4u << 20) * scale / 8));
    })->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("RealLibrary", [](benchmark::State& s) {
    std::ifstream in(hostsim::DefaultEffectPath(), std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Read(s, file);
  })->Unit(benchmark::kMicrosecond);
}

}  // namespace
}  // namespace duskara

int main(int argc, char** argv) {
  duskara::Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
