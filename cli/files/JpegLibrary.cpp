/*
 * Turns libjpeg's error callbacks into text and a warning count in JpegErrors, which callers check
 * once Guarded returns.
 */
#include "cli/files/JpegLibrary.h"

namespace duskara::cli {
namespace {

void ErrorExit(j_common_ptr info) {
  auto& errors = *reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors.error);
  // Lands in the Guarded call that last set the jump, which must still be running.
  std::longjmp(errors.jump, 1);
}

// Warnings (level -1) are counted, and the first kept; libjpeg's traces
// are dropped.
void EmitMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  auto& errors = *reinterpret_cast<JpegErrors*>(info->err);
  if (errors.warnings++ == 0) (*info->err->format_message)(info, errors.warning);
}

void OutputMessage(j_common_ptr) {}

}  // namespace

void UseJpegErrors(jpeg_common_struct& info, JpegErrors& errors) {
  // jpeg_std_error fills in the default handlers, so the three replacements must come after it.
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = ErrorExit;
  errors.manager.emit_message = EmitMessage;
  errors.manager.output_message = OutputMessage;
}

}  // namespace duskara::cli
