// What a contact sheet costs beside a render of the same image: a
// 24-megapixel photograph-sized JPEG (6000 x 4000, written here from a
// smooth gradient with noise), rendered with `duskara render` into a JPEG,
// and made into a sheet (`duskara sheet`) and a presets sheet (`--presets`).
// Each command runs --runs times (default 5); the medians and the ratios of
// the sheets to the render are printed against the goals: a sheet at most
// 1.5 times the render, a presets sheet at most 3 times.
//
//   sheet_bench [--runs N] [--width W --height H] [--tool PATH]
//
// --tool times another build of the tool, such as one from before a change.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/farm/Processes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kSheetGoal = 1.5;
constexpr double kPresetsGoal = 3.0;

double MedianSeconds(const std::vector<std::string>& argv, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    const duskara::cli::ProgramRun run = duskara::cli::RunProgram(argv);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (run.exitCode != 0) {
      std::fprintf(stderr, "sheet_bench: %s failed: %s\n", argv[1].c_str(), run.err.c_str());
      std::exit(1);
    }
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void WritePhoto(const std::string& path, int width, int height) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const double wave = std::sin((x * (c + 1) + y * (3 - c)) * 0.002);
        const int v = static_cast<int>(128 + 100 * wave) + noise(random);
        pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<unsigned char>(std::clamp(v, 0, 255));
      }
  auto out = OIIO::ImageOutput::create(path);
  OIIO::ImageSpec header(width, height, 3, OIIO::TypeDesc::UINT8);
  header.attribute("Compression", "jpeg:90");
  if (!out || !out->open(path, header) || !out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) ||
      !out->close()) {
    std::fprintf(stderr, "sheet_bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int width = 6000;
  int height = 4000;
  std::string tool = DUSKARA_CLI_PATH;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--tool") {
      tool = argv[i + 1];
      continue;
    }
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) {
      std::fprintf(stderr, "usage: sheet_bench [--runs N] [--width W --height H] [--tool PATH]\n");
      return 2;
    }
    if (option == "--runs") runs = value;
    if (option == "--width") width = value;
    if (option == "--height") height = value;
  }
  const fs::path folder = fs::temp_directory_path() / ("sheet_bench." + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string photo = (folder / "photo.jpg").string();
  WritePhoto(photo, width, height);

  const double render =
      MedianSeconds({tool, "render", photo, (folder / "rendered.jpg").string()}, runs);
  const double sheet = MedianSeconds({tool, "sheet", photo, (folder / "sheet.png").string()}, runs);
  const double presets =
      MedianSeconds({tool, "sheet", photo, (folder / "presets.png").string(), "--presets"}, runs);
  fs::remove_all(folder);

  std::printf("a %d x %d JPEG, median of %d runs\n", width, height, runs);
  std::printf("%-16s %8s %8s %8s\n", "command", "seconds", "ratio", "goal");
  std::printf("%-16s %8.3f %8s %8s\n", "render", render, "1.00", "");
  std::printf("%-16s %8.3f %8.2f %8.1f %s\n", "sheet", sheet, sheet / render, kSheetGoal,
              sheet / render <= kSheetGoal ? "met" : "MISSED");
  std::printf("%-16s %8.3f %8.2f %8.1f %s\n", "sheet --presets", presets, presets / render,
              kPresetsGoal, presets / render <= kPresetsGoal ? "met" : "MISSED");
  return 0;
}
