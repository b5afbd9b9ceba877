#include "cli/commands/Commands.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/base/Errors.h"
#include "cli/base/Nearest.h"
#include "cli/looks/ControlOptions.h"

namespace duskara::cli {
namespace {

// What a value takes, by option name, for the help texts: the same name in
// every command.
const std::map<std::string, std::string>& ValueNames() {
  static const std::map<std::string, std::string> names = {
      {"frames", "FIRST-LAST"},
      {"frame", "F"},
      {"depth", "8|16|32"},
      {"output-dir", "DIR"},
      {"name", "TEMPLATE"},
      {"chunk-size", "N"},
      {"chunk", "I"},
      {"data-type", "TYPE"},
      {"compression", "NAME[:LEVEL]"},
      {"quality", "1-100"},
      {"channels", "rgb|rgba"},
      {"threads", "N"},
      {"host-version", "MAJOR.MINOR"},
      {"library", "FILE"},
      {"tones", "MODE"},
      {"highlights", "#RRGGBB|R,G,B"},
      {"brights", "#RRGGBB|R,G,B"},
      {"midtones", "#RRGGBB|R,G,B"},
      {"darktones", "#RRGGBB|R,G,B"},
      {"shadows", "#RRGGBB|R,G,B"},
      {"blend", "PERCENT"},
      {"preset", "NAME"},
      {"preset-file", "FILE"},
      {"save", "NAME"},
      {"size", "N"},
      {"tile-width", "N"},
      {"level", "L"},
      {"domain", "MIN,MAX"},
      {"colorconfig", "FILE"},
      {"working-space", "NAME"},
      {"input-space", "NAME"},
      {"output-space", "NAME"},
      {"partition", "PARTITION"},
      {"time", "LIMIT"},
      {"max-running", "N"},
      {"cpus-per-task", "N"},
      {"job-name", "NAME"},
      {"log-dir", "DIR"},
      {"sbatch-arg", "ARG"},
      {"wait-for", "JOB"},
  };
  return names;
}

// The options of a command, its option groups' included.
std::vector<CLI::Option*> OptionsOf(CLI::App& command) {
  std::vector<CLI::Option*> options = command.get_options();
  for (CLI::App* group :
       command.get_subcommands([](CLI::App* sub) { return sub->get_name().empty(); })) {
    const std::vector<CLI::Option*> more = OptionsOf(*group);
    options.insert(options.end(), more.begin(), more.end());
  }
  return options;
}

void NameValues(CLI::App& command) {
  for (CLI::Option* option : OptionsOf(command)) {
    if (option->get_type_size() == 0) continue;  // a flag
    const std::string name = option->get_lnames().empty() ? "" : option->get_lnames().front();
    if (const auto known = ValueNames().find(name); known != ValueNames().end())
      option->type_name(known->second);
    else if (option->get_type_name() == "TEXT")
      option->type_name(option->get_positional() ? "FILE" : "VALUE");
  }
  for (CLI::App* sub :
       command.get_subcommands([](CLI::App* sub) { return !sub->get_name().empty(); }))
    NameValues(*sub);
}

std::vector<CLI::App*> Named(CLI::App& command) {
  return command.get_subcommands([](CLI::App* sub) { return !sub->get_name().empty(); });
}

CLI::App* Find(CLI::App& parent, const std::string& name) {
  for (CLI::App* sub : Named(parent))
    if (sub->get_name() == name) return sub;
  return nullptr;
}

std::vector<std::string> NamesOf(CLI::App& parent) {
  std::vector<std::string> names;
  for (CLI::App* sub : Named(parent)) names.push_back(sub->get_name());
  return names;
}

// "duskara render", "duskara submit slurm".
std::string PathOf(const CLI::App* command) {
  std::string path;
  for (; command != nullptr; command = command->get_parent())
    path = command->get_name() + (path.empty() ? "" : " " + path);
  return path;
}

// "render", "submit slurm": the command's words after the tool's.
std::string Words(const CLI::App* command) {
  const std::string path = PathOf(command);
  const auto space = path.find(' ');
  return space == std::string::npos ? path : path.substr(space + 1);
}

// "render: " before a command's message; nothing for the tool's own, which
// every message names already.
std::string Prefix(const CLI::App* command) {
  return command->get_parent() == nullptr ? "" : Words(command) + ": ";
}

// The deepest command the arguments chose.
CLI::App* Chosen(CLI::App& app) {
  CLI::App* current = &app;
  for (;;) {
    CLI::App* next = nullptr;
    for (CLI::App* sub : Named(*current))
      if (sub->parsed()) next = sub;
    if (next == nullptr) return current;
    current = next;
  }
}

std::string SeeHelp(const CLI::App* command) { return " (see " + PathOf(command) + " --help)"; }

// "unknown command "rendr"; did you mean render?", with the command's
// words before it for a command of a command ("submit slrum").
[[noreturn]] void UnknownCommand(CLI::App& parent, const std::string& word) {
  std::string before = parent.get_parent() == nullptr ? "" : Words(&parent) + " ";
  std::vector<std::string> nearest = NearestNames(word, NamesOf(parent), 3);
  for (std::string& name : nearest) name = before + name;
  throw UsageError("unknown command \"" + before + word + "\"" +
                   (nearest.empty() ? "" : "; did you mean " + Alternatives(nearest) + "?") +
                   SeeHelp(&parent));
}

// Before CLI11 reads the arguments: a command word that names no command,
// which CLI11 would answer only with "a subcommand is required".
void CheckCommandWords(CLI::App& app, int argc, char** argv) {
  CLI::App* parent = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // An option before any command is one of the tool's own, which CLI11
    // would answer only with "no command given".
    if (word.starts_with('-') && parent == &app) {
      const std::string flag = word.substr(0, word.find('='));
      std::vector<std::string> flags;
      for (CLI::Option* option : OptionsOf(app)) {
        for (const std::string& name : option->get_lnames()) flags.push_back("--" + name);
        for (const std::string& name : option->get_snames()) flags.push_back("-" + name);
      }
      if (std::find(flags.begin(), flags.end(), flag) != flags.end()) return;
      const std::vector<std::string> nearest = NearestNames(flag, flags, 3);
      throw UsageError("unknown option " + flag +
                       (nearest.empty() ? "" : "; did you mean " + Alternatives(nearest) + "?") +
                       SeeHelp(&app));
    }
    if (word.starts_with('-') || Named(*parent).empty()) return;
    CLI::App* command = Find(*parent, word);
    if (command == nullptr) UnknownCommand(*parent, word);
    parent = command;
  }
}

// The words CLI11 did not expect, from its message "The following
// argument(s) was/were not expected: A B".
std::vector<std::string> Unexpected(const std::string& message) {
  std::vector<std::string> words;
  const auto colon = message.find("expected: ");
  if (colon == std::string::npos) return words;
  std::string rest = message.substr(colon + 10);
  for (std::size_t start = 0; start < rest.size();) {
    const auto space = rest.find(' ', start);
    const std::string word = rest.substr(start, space == std::string::npos ? space : space - start);
    if (!word.empty()) words.push_back(word);
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return words;
}

std::string OptionName(const std::string& flag) {
  std::string name = flag;
  while (name.starts_with('-')) name.erase(0, 1);
  return name;
}

bool IsColourOption(const std::string& name) {
  for (const ControlOption& option : kControlOptions)
    if (option.kind == kControlKindColor && name == option.name) return true;
  return false;
}

// CLI11's refusal as a line that says the way out.
std::string Explained(CLI::App& app, const CLI::ParseError& error) {
  CLI::App* command = Chosen(app);
  const std::string message = OneLine(error.what());
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    for (const std::string& word : Unexpected(message)) {
      if (!word.starts_with('-')) continue;
      const std::string flag = word.substr(0, word.find('='));
      std::vector<std::string> flags;
      for (CLI::Option* option : OptionsOf(*command))
        for (const std::string& name : option->get_lnames()) flags.push_back("--" + name);
      const std::vector<std::string> nearest = NearestNames(flag, flags, 3);
      return Prefix(command) + "unknown option " + flag +
             (nearest.empty() ? "" : "; did you mean " + Alternatives(nearest) + "?") +
             SeeHelp(command);
    }
    return Prefix(command) + message + SeeHelp(command);
  }
  if (message.starts_with("A subcommand is required"))
    return Prefix(command) + "no command given" + SeeHelp(command);
  const auto colon = message.find(": ");
  const std::string flag = colon == std::string::npos ? "" : message.substr(0, colon);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && flag.starts_with("--")) {
    if (message.find("At Most 1 required") != std::string::npos)
      return flag + " is given more than once; give it once" + SeeHelp(command);
    if (message.find("missing") != std::string::npos && IsColourOption(OptionName(flag)))
      return flag + ": no value given; " + kQuoteColourHint;
    if (message.find("missing") != std::string::npos)
      return flag + ": no value given" + SeeHelp(command);
  }
  return message + SeeHelp(command);
}

}  // namespace

CLI::App& Commands::Add(CLI::App& parent, std::string name, std::string description, Runner run) {
  CLI::App* command = parent.add_subcommand(std::move(name), std::move(description));
  if (run) commands_.emplace_back(command, std::move(run));
  return *command;
}

bool Commands::Parse(int argc, char** argv) {
  // `duskara help [COMMAND...]`, listed among the commands; read here, as it
  // shows another command's help.
  app_.add_subcommand("help", "show the help of the tool, or of a command: help [COMMAND]")
      ->allow_extras();
  NameValues(app_);
  // `duskara help --help` and other options go to CLI11, which shows the
  // help command's own help.
  const bool options = std::any_of(argv + std::min(argc, 2), argv + argc,
                                   [](const char* word) { return word[0] == '-'; });
  if (argc >= 2 && std::string(argv[1]) == "help" && !options) {
    CLI::App* command = &app_;
    for (int i = 2; i < argc; ++i) {
      CLI::App* sub = Find(*command, argv[i]);
      if (sub == nullptr) UnknownCommand(*command, argv[i]);
      command = sub;
    }
    // As --help names it: with the words of the commands above.
    const std::string above = command->get_parent() ? PathOf(command->get_parent()) : "";
    std::fputs(command->help(above).c_str(), stdout);
    return false;
  }
  CheckCommandWords(app_, argc, argv);
  try {
    app_.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
      app_.exit(error);
      return false;
    }
    throw UsageError(Explained(app_, error));
  }
  return true;
}

void Commands::RunChosen() const {
  for (const auto& [command, run] : commands_)
    if (*command) return run(*command);
}

}  // namespace duskara::cli
