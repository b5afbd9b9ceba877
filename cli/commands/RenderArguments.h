// The command lines of the commands that render: the options render and
// sheet share, and render's own, which `submit` takes too and writes again,
// explicitly, into the command of every task it submits.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cli/colour/ColorManagement.h"
#include "cli/files/Depth.h"
#include "cli/looks/ControlOptions.h"
#include "cli/looks/PresetControls.h"
#include "cli/render/Render.h"
#include "cli/render/Session.h"

namespace duskara::cli {

// Control values as typed, one per entry of kControlOptions.
using ControlTexts = std::array<std::string, std::size(kControlOptions)>;

// What a command's options were given, before it is checked.
struct CommonTexts {
  ControlTexts controls;
  std::array<CLI::Option*, std::size(kControlOptions)> given{};
  std::string depth;
  std::string threads;
  CLI::Option* depthOption = nullptr;
  CLI::Option* threadsOption = nullptr;
  PresetRequest preset;
  // How files are read.
  std::string maxMemory;
  std::string readerTimeout;
  bool noIsolation = false;
  CLI::Option* maxMemoryOption = nullptr;
  CLI::Option* readerTimeoutOption = nullptr;
};

// True when the option was on the command line, with any value: an empty
// one ("") is refused as malformed, not taken as the option left out.
bool Given(const CLI::Option* option);

// The control options, with --preset and --preset-file.
void AddControlOptions(CLI::App& command, CommonTexts& texts, bool withTones);
void AddHostOptions(CLI::App& command, SessionOptions& session, CommonTexts& texts);
void AddDepthOption(CLI::App& command, CommonTexts& texts);
// --max-memory, --reader-timeout and --no-isolation, for commands that read
// image files.
void AddReaderOptions(CLI::App& command, CommonTexts& texts);
// Throws UsageError.
std::optional<Depth> ParseDepth(const CommonTexts& texts);
// The session's controls, preset and threads from the texts, and the
// settings of the decoders; throws UsageError.
void Finish(SessionOptions& session, const CommonTexts& texts);

// What the colour options were given; an option not given stays empty.
struct ColorTexts {
  std::string config, working, input, output;
  std::array<CLI::Option*, 4> given{};
  bool unpremult = false;
};

void AddColorOptions(CLI::App& command, ColorTexts& texts);
// Throws UsageError.
ColorOptions ParseColor(const ColorTexts& texts);

// Everything render's command line gives, as typed where it is checked
// later.
struct RenderArguments {
  RenderOptions options;  // the fields options fill directly
  CommonTexts texts;
  ColorTexts color;
  std::vector<std::string> files;
  std::string dataType;
  std::string compression;
  std::string quality;
  std::string channels;
  std::string chunkSize;
  std::string chunk;
};

// Render's options on `command`; `chunkIndex` adds --chunk and
// --skip-existing (a farm's task is given them; the command that submits
// the tasks gives them itself).
void AddRenderOptions(CLI::App& command, RenderArguments& arguments, bool chunkIndex);

// The options as render takes them, once `command` is parsed: every value
// checked but the control values (the effect checks those), INPUT OUTPUT or
// INPUT... --output-dir sorted out. Throws UsageError.
RenderOptions ResolveRender(const CLI::App& command, const RenderArguments& arguments);

}  // namespace duskara::cli
