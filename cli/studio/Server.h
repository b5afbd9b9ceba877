// The studio's web server: the page, and the requests it makes of the
// studio, on the loopback address only.
//
// Every request carries the session's token: the address printed at the
// start has it in its query, and the first page load turns it into a
// cookie (SameSite=Strict, so no other site's page sends it). A request
// without it gets 403, as does one whose Host is not the loopback address
// and port (DNS rebinding), and a state-changing one whose Origin is
// another site. Bodies over kMaxBody, malformed JSON and values out of
// range get 400 with a one-line reason. No request names a path: images
// are numbered as on the command line, presets go to the user's presets
// file, renders into --output-dir.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "cli/studio/Studio.h"

namespace duskara::cli {

inline constexpr std::size_t kMaxBody = 64 * 1024;
inline constexpr const char* kTokenCookie = "duskara-studio";

struct ServeOptions {
  int port = 0;  // 0: one the system picks
};

// Serves until an interrupt arrives; calls `ready` with the address, token
// included, once it listens. Throws Failure when it cannot listen.
void Serve(Studio& studio, const ServeOptions& options,
           const std::function<void(const std::string&)>& ready);

}  // namespace duskara::cli
