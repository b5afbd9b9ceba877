// duskara render.
#include "cli/commands/Commands.h"
#include "cli/commands/RenderArguments.h"
#include "cli/render/Render.h"

namespace duskara::cli {

// Registers render on the command list; the callback shares ownership of the arguments, so the
// strings that the options write into still exist when ResolveRender reads them.
void AddRenderCommand(Commands& commands) {
  auto arguments = std::make_shared<RenderArguments>();
  CLI::App& command = commands.Add(
      "render", "render an image, a sequence of frames, or many files, through the effect",
      [arguments](const CLI::App& command) { RunRender(ResolveRender(command, *arguments)); });
  AddRenderOptions(command, *arguments, true);
}

}  // namespace duskara::cli
