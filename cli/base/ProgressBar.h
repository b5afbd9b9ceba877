// The progress bar of a sequence or a batch, on a terminal: how many frames
// or files are done and how fast, redrawn in place.
#pragma once

namespace duskara::cli {

// Shows the bar for `done` of `total` `what` ("frames", "files") after
// `seconds`; `last` leaves it standing.
void DrawProgress(const char* what, int done, int total, double seconds, bool last = false);

}  // namespace duskara::cli
