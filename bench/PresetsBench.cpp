// Loading a presets file of many presets, as the tool and the frei0r filter
// do, at 5,000 to 40,000 presets: the figures in one run, against the goal
// that loading is linear (40,000 in under a second, at most ten times as
// long as 5,000). Then the frei0r filter's first frame, which reads the
// user's presets, with 20,000 presets in the user's file (goal: under a
// second). Prints a table; exits 1 when a goal is missed.
//
//   presets_bench
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "presets/Presets.h"

extern "C" {
#include <frei0r.h>
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalSeconds = 1.0;
constexpr double kGoalRatio = 10.0;
constexpr int kRuns = 3;  // the best of these counts

// A presets file of `count` presets with every field given.
std::string File(std::size_t count) {
  std::string text = "{\"presets\": {\n";
  for (std::size_t i = 0; i < count; ++i) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "  \"look%zu\": {\"tones\": \"pentone\", \"highlights\": \"#FFF0C0\", "
                  "\"brights\": \"#E0A060\", \"midtones\": \"#A04040\", \"darktones\": "
                  "\"#402050\", \"shadows\": \"#100010\", \"blend\": %zu}%s\n",
                  i, i % 101, i + 1 < count ? "," : "");
    text += line;
  }
  return text + "}}\n";
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of kRuns loads of `text` into a library beside the built-ins.
double LoadSeconds(const std::string& text, std::size_t count) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    duskara::presets::Library library;
    library.Add(duskara::presets::BuiltIn());
    const duskara::presets::Reading reading = duskara::presets::ReadText(text, "bench.json");
    library.Add(reading);
    const double seconds = Seconds(start);
    if (reading.presets.size() != count || !library.Find("look0")) {
      std::fprintf(stderr, "read %zu presets of %zu\n", reading.presets.size(), count);
      std::exit(1);
    }
    best = std::min(best, seconds);
  }
  return best;
}

// The filter's first frame, 64 x 64 pixels, after tones names a built-in
// preset, with `file` as the user's presets; the best of kRuns.
double FirstFrameSeconds(const std::filesystem::path& config) {
  void* library = dlopen(DUSKARA_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::exit(1);
  }
  const auto construct =
      reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(library, "f0r_construct"));
  const auto destruct = reinterpret_cast<void (*)(f0r_instance_t)>(dlsym(library, "f0r_destruct"));
  const auto set = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(
      dlsym(library, "f0r_set_param_value"));
  const auto update =
      reinterpret_cast<void (*)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*)>(
          dlsym(library, "f0r_update"));
  if (construct == nullptr || destruct == nullptr || set == nullptr || update == nullptr) {
    std::fprintf(stderr, "%s lacks the frei0r functions\n", DUSKARA_FREI0R_PLUGIN);
    std::exit(1);
  }
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  std::vector<std::uint32_t> in(64 * 64, 0xFF808080u), out(in.size());
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    f0r_instance_t instance = construct(64, 64);
    const char* tones = "sepia";
    set(instance, &tones, 0);
    update(instance, 0.0, in.data(), out.data());
    best = std::min(best, Seconds(start));
    destruct(instance);
  }
  return best;
}

}  // namespace

int main() {
  bool met = true;
  std::printf("%-10s %12s\n", "presets", "load (s)");
  const std::size_t counts[] = {5000, 10000, 20000, 40000};
  double first = 0;
  double last = 0;
  for (const std::size_t count : counts) {
    const double seconds = LoadSeconds(File(count), count);
    std::printf("%-10zu %12.4f\n", count, seconds);
    if (first == 0) first = seconds;
    last = seconds;
  }
  const double ratio = last / first;
  std::printf("40,000: %.4f s (goal under %.1f s); 40,000 / 5,000: %.1f (goal at most %.0f)\n",
              last, kGoalSeconds, ratio, kGoalRatio);
  met = met && last < kGoalSeconds && ratio <= kGoalRatio;

  const std::filesystem::path config = std::filesystem::temp_directory_path() /
                                       ("duskara-presets-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(config / "duskara");
  std::ofstream(config / "duskara" / "presets.json") << File(20000);
  const double frame = FirstFrameSeconds(config);
  std::filesystem::remove_all(config);
  std::printf("frei0r filter, first frame with 20,000 user presets: %.4f s (goal under %.1f s)\n",
              frame, kGoalSeconds);
  met = met && frame < kGoalSeconds;
  std::printf("%s\n", met ? "goals met" : "GOALS MISSED");
  return met ? 0 : 1;
}
