// Prints what the effect tells the host about itself: the About text, the
// version word and the capability flags.
#include <cstdio>
#include <exception>
#include <string>

#include "hostsim/Host.h"

int main(int argc, char** argv) {
  using namespace duskara::hostsim;
  try {
    const EffectLibrary effect(argc > 1 ? argv[1] : DefaultEffectPath());
    Host host(effect);
    if (host.Call(kCommandStartup) != kErrorSuccess ||
        host.Call(kCommandDescribe) != kErrorSuccess) {
      std::fprintf(stderr, "duskara-about: the effect failed a command\n");
      return 1;
    }
    std::string about = host.output().message;
    for (char& c : about)
      if (c == '\r') c = '\n';
    std::printf("%s\n\nversion word 0x%08X, flags 0x%08X, flags2 0x%08X\n", about.c_str(),
                host.output().versionWord, host.output().flags, host.output().flags2);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "duskara-about: %s\n", error.what());
    return 1;
  }
}
