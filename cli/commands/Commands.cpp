#include "cli/commands/Commands.h"

#include "cli/base/Errors.h"

namespace duskara::cli {

CLI::App& Commands::Add(CLI::App& parent, std::string name, std::string description,
                        Runner run) {
  CLI::App* command = parent.add_subcommand(std::move(name), std::move(description));
  if (run) commands_.emplace_back(command, std::move(run));
  return *command;
}

bool Commands::Parse(int argc, char** argv) {
  try {
    app_.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
      app_.exit(error);
      return false;
    }
    throw UsageError(OneLine(error.what()) + " (see duskara --help)");
  }
  return true;
}

void Commands::RunChosen() const {
  for (const auto& [command, run] : commands_)
    if (*command) return run(*command);
}

}  // namespace duskara::cli
