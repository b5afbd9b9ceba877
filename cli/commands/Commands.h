// The command-line front end: every command adds its own subcommand and
// options, and says what runs when it is chosen. The only room that knows
// CLI11; the work of each command lives in the rooms below, so that other
// front ends use the same parts.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace duskara::cli {

class Commands {
 public:
  using Runner = std::function<void(const CLI::App& command)>;

  explicit Commands(CLI::App& app) : app_(app) {}

  CLI::App& app() { return app_; }

  // A subcommand of `parent` (the tool, or a command with subcommands of
  // its own); `run` is called with it when it is the one chosen.
  CLI::App& Add(CLI::App& parent, std::string name, std::string description, Runner run);
  CLI::App& Add(std::string name, std::string description, Runner run) {
    return Add(app_, std::move(name), std::move(description), std::move(run));
  }

  // Parses the command line, turning CLI11's errors into one-line usage
  // errors; false when a help text was printed instead.
  bool Parse(int argc, char** argv);
  // Runs the chosen command. Throws what the command throws.
  void RunChosen() const;

 private:
  CLI::App& app_;
  std::vector<std::pair<CLI::App*, Runner>> commands_;
};

// The tool's commands, each in its own file.
void AddRenderCommand(Commands& commands);
void AddSubmitCommand(Commands& commands);
void AddSheetCommand(Commands& commands);
void AddLutCommand(Commands& commands);
void AddPresetsCommand(Commands& commands);
void AddInfoCommand(Commands& commands);
void AddControlsCommand(Commands& commands);
void AddStudioCommand(Commands& commands);
void AddColorSpacesCommand(Commands& commands);

}  // namespace duskara::cli
