// The header of an uncompressed 3840 x 2160 8-bit RGB TIFF read the two
// ways the tool reads one: by libtiff alone (ReadTiffHeader) and by
// OpenImageIO's TIFF reader, opened through the tool's image library on the
// same bytes, as the decoder opens it. Run it from a release build; Google Benchmark prints the
// machine's load average beside the figures.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/files/ImageLibrary.h"
#include "cli/files/TiffHeader.h"

namespace {

constexpr std::uint32_t kWidth = 3840, kHeight = 2160;

// The file the benchmarks read, written once among the temporary files
// (named as a TIFF, as the direct reader wants), with the tags a render
// of the tool's keeps.
const std::string& File() {
  // Never destroyed: the file is removed at exit, after static objects go.
  static const std::string* const path = new std::string([] {
    std::string name =
        (std::filesystem::temp_directory_path() / "tiff_header_bench_XXXXXX.tif").string();
    const int made = mkstemps(name.data(), 4);
    if (made < 0) std::abort();
    close(made);
    TIFF* t = TIFFOpen(name.c_str(), "w");
    if (!t) std::abort();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 32);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "duskara");
    TIFFSetField(t, TIFFTAG_DATETIME, "2026:12:31 23:59:58");
    std::vector<unsigned char> row(std::size_t{kWidth} * 3, 128);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      if (TIFFWriteScanline(t, row.data(), y, 0) != 1) std::abort();
    TIFFClose(t);
    return name;
  }());
  static const int removed = std::atexit([] { std::remove(path->c_str()); });
  (void)removed;
  return *path;
}

bool ReadByLibtiff(duskara::cli::InputBytes& bytes) {
  return duskara::cli::ReadTiffHeader({File(), &bytes}).has_value();
}

bool ReadByOpenImageIo(duskara::cli::InputBytes& bytes) {
  std::string error;
  const auto in = duskara::cli::Images().OpenInput("tiff", File(), &bytes, error);
  return in && in->header().width == static_cast<int>(kWidth);
}

// The header read by a freshly forked process, as a decoder reads it, and
// the fork and exit around it: the first read of a reader in a process
// pays what the reader sets up once.
template <bool (*Read)(duskara::cli::InputBytes&)>
void Forked(benchmark::State& state) {
  duskara::cli::InputBytes bytes(File());
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) _exit(Read(bytes) ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      state.SkipWithError("the forked read failed");
  }
}

void Libtiff(benchmark::State& state) {
  duskara::cli::InputBytes bytes(File());
  for (auto _ : state)
    if (!ReadByLibtiff(bytes)) state.SkipWithError("libtiff declined the file");
}

void OpenImageIo(benchmark::State& state) {
  duskara::cli::InputBytes bytes(File());
  for (auto _ : state)
    if (!ReadByOpenImageIo(bytes)) state.SkipWithError("OpenImageIO did not open the file");
}

// The forked reads first, while this process has read nothing.
BENCHMARK(Forked<ReadByLibtiff>)->Name("Forked/Libtiff")->Unit(benchmark::kMicrosecond);
BENCHMARK(Forked<ReadByOpenImageIo>)->Name("Forked/OpenImageIo")->Unit(benchmark::kMicrosecond);
BENCHMARK(Libtiff)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenImageIo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
