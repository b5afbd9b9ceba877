// The frei0r filter itself, without a host program: the built duskara.so
// loaded as a host loads it, f0r_update on a 3840 x 2160 RGBA frame, on one
// thread and on all, beside memcpy of the same frame. Time is per frame;
// items are pixels.
//
// The filter runs on as many threads as the processors its process may use
// (its affinity mask). For the one-thread figures the benchmark confines
// its own thread to one processor before the instance is made, exactly as
// `taskset -c 0 ffmpeg ...` would confine a host.
//
//   frei0r_bench --benchmark_min_time=1 --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

namespace {

constexpr unsigned kWidth = 3840;
constexpr unsigned kHeight = 2160;
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;

struct Plugin {
  f0r_instance_t (*construct)(unsigned, unsigned);
  void (*destruct)(f0r_instance_t);
  void (*setParamValue)(f0r_instance_t, f0r_param_t, int);
  void (*update)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*);
};

template <typename F>
void Find(void* library, const char* name, F& function) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "no %s in %s\n", name, DUSKARA_FREI0R_PLUGIN);
    std::exit(1);
  }
  function = reinterpret_cast<F>(symbol);
}

const Plugin& Loaded() {
  static const Plugin plugin = [] {
    void* library = dlopen(DUSKARA_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::exit(1);
    }
    Plugin p{};
    Find(library, "f0r_construct", p.construct);
    Find(library, "f0r_destruct", p.destruct);
    Find(library, "f0r_set_param_value", p.setParamValue);
    Find(library, "f0r_update", p.update);
    int (*init)() = nullptr;
    Find(library, "f0r_init", init);
    init();
    return p;
  }();
  return plugin;
}

// The same pseudo-random frame on every run: the segment a pixel falls in
// cannot be predicted from its neighbours.
const std::vector<std::uint32_t>& Input() {
  static const std::vector<std::uint32_t> frame = [] {
    std::vector<std::uint32_t> words(kPixels);
    std::uint32_t state = 0x2545F491u;
    for (std::uint32_t& word : words) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      word = state;
    }
    return words;
  }();
  return frame;
}

// Confines the calling thread to the first processor it may use, for as
// long as it lasts.
class OneProcessor {
 public:
  OneProcessor() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

void Update(benchmark::State& state, const char* tones, double blend, bool oneThread) {
  const Plugin& plugin = Loaded();
  OneProcessor* confined = oneThread ? new OneProcessor : nullptr;
  f0r_instance_t instance = plugin.construct(kWidth, kHeight);
  const char* text = tones;
  plugin.setParamValue(instance, &text, 0);
  plugin.setParamValue(instance, &blend, 6);
  const std::vector<std::uint32_t>& in = Input();
  std::vector<std::uint32_t> out(kPixels);
  for (auto _ : state) {
    plugin.update(instance, 0.0, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  plugin.destruct(instance);
  delete confined;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPixels));
}

void Memcpy(benchmark::State& state) {
  const std::vector<std::uint32_t>& in = Input();
  std::vector<std::uint32_t> out(kPixels);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), kPixels * 4);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPixels));
}

void Register() {
  struct Case {
    const char* name;
    const char* tones;
    double blend;
  };
  const Case cases[] = {
      {"tritone", "tritone", 0.0},
      {"tritone_blend_0.5", "tritone", 0.5},
      {"pentone", "pentone", 0.0},
      {"solid", "solid", 0.0},
  };
  for (const bool one : {true, false}) {
    for (const Case& c : cases) {
      const std::string name =
          std::string("frei0r_update/") + c.name + (one ? "/threads:1" : "/threads:all");
      benchmark::RegisterBenchmark(name.c_str(), Update, c.tones, c.blend, one)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("memcpy/threads:1", Memcpy)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
