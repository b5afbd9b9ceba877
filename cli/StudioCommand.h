// duskara studio: the look designer in the browser, its command line.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cli/RenderArguments.h"

namespace duskara::cli {

struct StudioArguments {
  CLI::App* command = nullptr;
  std::vector<std::string> images;
  std::string port;
  bool open = false;
  std::string outputDir;
  CommonTexts texts;
  ColorTexts color;
  SessionOptions session;
};

// Adds the studio command and its options to `app`.
void AddStudioCommand(CLI::App& app, StudioArguments& arguments);

// Serves the studio until Ctrl-C; throws UsageError or Failure.
void RunStudioCommand(StudioArguments& arguments);

}  // namespace duskara::cli
