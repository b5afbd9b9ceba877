// duskara colorspaces.
#include <memory>
#include <optional>
#include <string>

#include "cli/colour/ColorSpaces.h"
#include "cli/commands/Commands.h"

namespace duskara::cli {

// Registers `colorspaces` with its one option, held in a shared_ptr because CLI11 fills it and the
// runner reads it after this function has returned.
void AddColorSpacesCommand(Commands& commands) {
  auto config = std::make_shared<std::optional<std::string>>();
  CLI::App& command = commands.Add(
      "colorspaces", "the colour spaces of a configuration, with their families, aliases and roles",
      [config](const CLI::App&) { RunColorSpaces(*config); });
  // An omitted option leaves the optional empty, which sends RunColorSpaces on to $OCIO.
  command.add_option("--colorconfig", *config,
                     "the OpenColorIO configuration (default: $OCIO, else OpenImageIO's built-in "
                     "spaces)");
}

}  // namespace duskara::cli
