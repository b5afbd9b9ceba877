// Rendering an image through the effect as the host does: directly with
// RenderFrame, or planned with PlanRender and RenderPlanned.
#pragma once

#include <cstdint>

#include "hostsim/Host.h"
#include "hostsim/Image.h"

namespace duskara::hostsim {

enum class RenderPath { kDirect, kPlanned };

// Renders `input` into `output` (same size and format) at `time`, in the
// host's time units; gives the command's result. Planned: PlanRender with a
// request for the output's extent, then RenderPlanned. Works on records of
// its own, so several threads may render with one host at once.
ErrorCode RenderImage(Host& host, Image& input, Image& output, std::int32_t time,
                      RenderPath path = RenderPath::kDirect);

}  // namespace duskara::hostsim
