/*
 * Formats a bar of fixed width with counts and a rate, and hands the line to ShowProgress.
 */
#include "cli/base/ProgressBar.h"

#include <cstdio>

#include "cli/base/Terminal.h"

namespace duskara::cli {

void DrawProgress(const char* what, int done, int total, double seconds, bool last) {
  constexpr int kWidth = 30;
  // 5 of 20 fill 5 * 30 / 20 = 7 cells.
  const int filled = total > 0 ? done * kWidth / total : kWidth;
  char line[160];
  std::snprintf(line, sizeof line, "[%.*s%*s] %d/%d %s  %.1f %s/s", filled,
                "##############################", kWidth - filled, "", done, total, what,
                seconds > 0 ? done / seconds : 0.0, what);
  ShowProgress(line, last);
}

}  // namespace duskara::cli
