// The same 4K sequence rendered by `duskara submit slurm` on a private
// Slurm cluster of this machine, with 1, 2 and 3 nodes and two chunk sizes.
// Each node's slurmd, and so every task it runs, is pinned to cores of its
// own, as many as the node declares, and every task renders with them all.
// Prints, as Markdown, the frames per second of each run and the overhead
// per chunk: the node time a chunk costs beyond rendering its frames (the
// tool's start-up, reading the first header, the scheduler starting and
// ending the task), from the frames' render time measured on one node's
// cores outside Slurm; and what one more chunk costs, from the two chunk
// sizes.
//
// farm_bench [--frames N] [--chunks A,B] [--cores C] [--runs R] [--work DIR]
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/farm/Processes.h"
#include "tests/cli/support/SlurmCluster.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using duskara::testing::SlurmCluster;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

struct Settings {
  int frames = 48;
  std::vector<int> chunkSizes = {2, 16};
  int cores = 0;  // per node; 0: a third of the machine
  int runs = 3;
  fs::path work = "build/farm";
};

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "farm_bench: %s\n", text.c_str());
  std::exit(1);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds a program takes; it must succeed.
double Time(const std::vector<std::string>& argv) {
  const Clock::time_point start = Clock::now();
  const duskara::cli::ProgramRun run = duskara::cli::RunProgram(argv);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (run.exitCode != 0) Fail(argv[0] + " " + argv[1] + " failed: " + run.out + run.err);
  return seconds;
}

std::string Frame(const fs::path& folder, const char* stem, int frame) {
  char name[64];
  std::snprintf(name, sizeof name, "%s.%04d.tif", stem, frame);
  return (folder / name).string();
}

// A 4K uncompressed 8-bit RGB TIFF of noise, copied for every frame.
void MakeFrames(const fs::path& folder, int frames) {
  fs::create_directories(folder);
  std::vector<unsigned char> pixels(std::size_t{kWidth} * kHeight * 3);
  std::uint32_t state = 12345;
  for (unsigned char& value : pixels) {
    state = state * 1664525u + 1013904223u;
    value = static_cast<unsigned char>(state >> 24);
  }
  const std::string first = Frame(folder, "in", 1);
  OIIO::ImageSpec header(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8);
  header.attribute("compression", "none");
  auto out = OIIO::ImageOutput::create(first);
  if (!out || !out->open(first, header) ||
      !out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) || !out->close())
    Fail("cannot write " + first);
  for (int frame = 2; frame <= frames; ++frame)
    fs::copy_file(first, Frame(folder, "in", frame), fs::copy_options::overwrite_existing);
}

std::vector<int> Numbers(const std::string& text) {
  std::vector<int> numbers;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) numbers.push_back(std::stoi(part));
  return numbers;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--frames")
      settings.frames = std::stoi(value);
    else if (option == "--chunks")
      settings.chunkSizes = Numbers(value);
    else if (option == "--cores")
      settings.cores = std::stoi(value);
    else if (option == "--runs")
      settings.runs = std::stoi(value);
    else if (option == "--work")
      settings.work = value;
    else
      Fail("unknown option " + option);
  }
  const int machine = static_cast<int>(std::thread::hardware_concurrency());
  const int cores = settings.cores > 0 ? settings.cores : std::max(1, machine / 3);
  const std::string tool = fs::absolute(DUSKARA_CLI_PATH).string();
  const fs::path work = fs::absolute(settings.work);
  fs::remove_all(work);
  std::fprintf(stderr, "making %d frames of %d x %d in %s\n", settings.frames, kWidth, kHeight,
               work.c_str());
  MakeFrames(work / "in", settings.frames);
  const std::string input = (work / "in" / "in.%04d.tif").string();
  const std::string output = (work / "out" / "out.%04d.tif").string();
  const std::string frames = "1-" + std::to_string(settings.frames);
  const auto clear = [&] {
    fs::remove_all(work / "out");
    fs::create_directories(work / "out");
  };

  // Outside Slurm, on one node's cores: the chunk command's start-up (all
  // of its outputs there already) and the render time of a frame.
  std::string pin;
  for (int core = 0; core < cores; ++core) pin += (core ? "," : "") + std::to_string(core);
  const std::vector<std::string> local{"taskset",
                                       "--cpu-list",
                                       pin,
                                       tool,
                                       "render",
                                       input,
                                       output,
                                       "--frames",
                                       frames,
                                       "--tones",
                                       "tritone",
                                       "--threads",
                                       std::to_string(cores)};
  std::vector<double> renders;
  std::vector<double> startups;
  for (int run = 0; run < settings.runs; ++run) {
    clear();
    renders.push_back(Time(local));
    std::vector<std::string> none = local;
    for (const char* more : {"--chunk-size", "1", "--chunk", "0", "--skip-existing"})
      none.push_back(more);
    startups.push_back(Time(none));
  }
  const double startup = Median(startups);
  const double perFrame = (Median(renders) - startup) / settings.frames;

  std::printf(
      "| nodes | cores each | chunk size | chunks | seconds | frames per second | "
      "overhead per chunk, s |\n|---:|---:|---:|---:|---:|---:|---:|\n");
  fs::create_directories(work / "logs");
  std::vector<double> marginal;  // by node count
  for (int nodes = 1; nodes <= 3; ++nodes) {
    std::vector<SlurmCluster::Node> declared;
    for (int n = 0; n < nodes; ++n) {
      SlurmCluster::Node node{"n" + std::to_string(n + 1), cores, {}};
      for (int core = 0; core < cores; ++core) node.cores.push_back((n * cores + core) % machine);
      declared.push_back(node);
    }
    std::string reason;
    const auto cluster = SlurmCluster::Start(declared, reason);
    if (!cluster) Fail("no Slurm cluster: " + reason);
    std::vector<std::pair<int, double>> measured;  // chunks, seconds
    for (const int size : settings.chunkSizes) {
      const int chunks = (settings.frames + size - 1) / size;
      std::vector<double> times;
      for (int run = 0; run < settings.runs; ++run) {
        clear();
        times.push_back(
            Time({tool, "submit", "slurm", input, output, "--frames", frames, "--tones", "tritone",
                  "--chunk-size", std::to_string(size), "--cpus-per-task", std::to_string(cores),
                  "--log-dir", (work / "logs").string(), "--wait"}));
      }
      const double seconds = Median(times);
      const double overhead = (seconds * nodes - settings.frames * perFrame) / chunks;
      std::printf("| %d | %d | %d | %d | %.2f | %.1f | %.2f |\n", nodes, cores, size, chunks,
                  seconds, settings.frames / seconds, overhead);
      std::fflush(stdout);
      measured.emplace_back(chunks, seconds);
    }
    // What one more chunk costs, from the first two chunk sizes: the part
    // of the overhead that grows with the chunks, without what a job pays
    // once (the submit's own start, the first scheduling).
    if (measured.size() >= 2 && measured[0].first != measured[1].first)
      marginal.push_back(nodes * (measured[0].second - measured[1].second) /
                         (measured[0].first - measured[1].first));
  }
  std::printf(
      "\nOn %d cores outside Slurm (median of %d): the chunk command's start-up with "
      "nothing to render %.2f s; rendering %.3f s a frame (%.1f frames per second).\n",
      cores, settings.runs, startup, perFrame, 1 / perFrame);
  if (!marginal.empty()) {
    std::printf("One more chunk costs, in node seconds, from chunks of %d and %d frames:",
                settings.chunkSizes[0], settings.chunkSizes[1]);
    for (std::size_t n = 0; n < marginal.size(); ++n)
      std::printf("%s %d node%s %.2f s", n ? "," : "", static_cast<int>(n + 1), n ? "s" : "",
                  marginal[n]);
    std::printf(
        " (nodes x (seconds with the small chunks - with the large) / (their chunks' "
        "difference)).\n");
  }
  std::printf(
      "%d frames of %d x %d, 8-bit RGB TIFF uncompressed, --tones tritone; seconds are "
      "the median of %d runs of `duskara submit slurm ... --wait`, from submission to "
      "report. Overhead per chunk = (seconds x nodes - frames x render time of a frame) "
      "/ chunks.\n",
      settings.frames, kWidth, kHeight, settings.runs);
  fs::remove_all(work / "in");
  fs::remove_all(work / "out");
  return 0;
}
