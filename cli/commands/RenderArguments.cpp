/*
 * Declares options that several commands share and turns their texts into typed options. The work
 * has two halves: the Add functions bind options to fields of the argument structs before parsing,
 * and Finish, ParseDepth, ParseColor and ResolveRender read those fields afterwards. The structs
 * must therefore stay at one address until parsing is done. Some options also leave their
 * CLI::Option pointer in the struct, so that the second half can tell an omitted option from one
 * given. Reader settings are not returned: Finish passes them to SetDecoderSettings.
 */
#include "cli/commands/RenderArguments.h"

#include "cli/base/Errors.h"
#include "cli/base/Numbers.h"
#include "cli/files/Compression.h"
#include "cli/files/DataTypes.h"
#include "cli/files/DecoderProcess.h"

namespace duskara::cli {
namespace {

// 0 stands for an omitted --threads; a given count starts at 1, so the two cannot be confused.
unsigned ParseThreads(const CommonTexts& texts) {
  if (!Given(texts.threadsOption)) return 0;
  constexpr unsigned kMaxThreads = 1024;
  return static_cast<unsigned>(WholeOption("--threads", texts.threads, 1, kMaxThreads));
}

void AddPresetOptions(CLI::App& command, PresetRequest& preset) {
  command
      .add_option("--preset", preset.name,
                  "a named look (duskara presets lists them); the control options given beside "
                  "it override its values")
      ->group("Controls (default: the effect's own)");
  // A vector option in CLI11 would otherwise take the words after its value as further files,
  // positional arguments included; this way each --preset-file takes one.
  command
      .add_option("--preset-file", preset.files,
                  "a presets file, read after the built-in presets and the user's; may be "
                  "given more than once")
      ->allow_extra_args(false)
      ->group("Controls (default: the effect's own)");
}

// SIZE as N, NK, NM, NG or NT (powers of 1024) bytes.
std::uint64_t ParseMemory(const std::string& text) {
  constexpr std::string_view kUnits = "KMGT";
  // The position in kUnits gives the power of 1024: for 8G, G is at index 2, so the shift is 10 *
  // 3 = 30 and the result 8 << 30 = 8589934592 bytes. Text without a unit keeps shift 0 and is
  // read whole as bytes.
  const std::size_t unit = text.empty() ? std::string::npos : kUnits.find(text.back());
  const std::string digits = unit == std::string::npos ? text : text.substr(0, text.size() - 1);
  const int shift = unit == std::string::npos ? 0 : 10 * static_cast<int>(unit + 1);
  // The upper bound shrinks as the unit grows, so that the shift below cannot overflow: with T the
  // shift is 40 and the bound 2^22, and 2^22 << 40 is 2^62.
  const auto value = DecimalInteger(digits, 1, std::int64_t{1} << (62 - shift));
  // A leading plus is refused here, whatever DecimalInteger makes of it.
  if (!value || digits.starts_with('+'))
    throw UsageError("--max-memory: \"" + text +
                     "\" is not a size: expected bytes, or a count of K, M, G or T such as 8G");
  const std::uint64_t bytes = static_cast<std::uint64_t>(*value) << shift;
  if (bytes < kLeastDecoderMemory)
    throw UsageError("--max-memory: " + text + " is less than the " +
                     std::to_string(kLeastDecoderMemory >> 20) + "M a reader needs");
  return bytes;
}

// Starts from default DecoderSettings, replaces memory and seconds only when their options were
// given, and installs the result even when neither was.
void FinishReading(const CommonTexts& texts) {
  DecoderSettings reading;
  reading.isolated = !texts.noIsolation;
  if (Given(texts.maxMemoryOption)) reading.memory = ParseMemory(texts.maxMemory);
  if (Given(texts.readerTimeoutOption)) {
    constexpr int kMaxSeconds = 86400;
    reading.seconds =
        static_cast<int>(WholeOption("--reader-timeout", texts.readerTimeout, 1, kMaxSeconds));
  }
  SetDecoderSettings(reading);
}

}  // namespace

void AddReaderOptions(CLI::App& command, CommonTexts& texts) {
  const char* group = "Reading";
  // The defaults in the help texts come from the same fresh DecoderSettings that FinishReading
  // starts from, so the two cannot drift apart.
  const DecoderSettings defaults;
  texts.maxMemoryOption =
      command
          .add_option("--max-memory", texts.maxMemory,
                      "memory each file's reader may take, such as 16G (default " +
                          std::to_string(defaults.memory >> 30) + "G)")
          ->type_name("SIZE")
          ->group(group);
  texts.readerTimeoutOption =
      command
          .add_option("--reader-timeout", texts.readerTimeout,
                      "seconds a file's reader may go without progress before it is stopped "
                      "(default " +
                          std::to_string(defaults.seconds) + ")")
          ->type_name("SECONDS")
          ->group(group);
  command
      .add_flag("--no-isolation", texts.noIsolation,
                "read files in the tool's own process, without the sandboxed reader: for "
                "measurement only, unsafe for files you did not make")
      ->group(group);
}

// Accepts null, so that Finish can ask about options a command did not add: `lut`, for one, does
// not call AddReaderOptions.
bool Given(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

// One index ties together kControlOptions, texts.controls and texts.given, and Finish reads them
// back by it. A skipped popup therefore leaves a gap at its index instead of moving the later
// controls up.
void AddControlOptions(CLI::App& command, CommonTexts& texts, bool withTones) {
  for (std::size_t i = 0; i < std::size(kControlOptions); ++i) {
    const ControlOption& option = kControlOptions[i];
    if (!withTones && option.kind == kControlKindPopup) continue;
    texts.given[i] =
        command
            .add_option(std::string("--") + option.name, texts.controls[i],
                        std::string(option.help) + "; keyframes as VALUE@FRAME,VALUE@FRAME")
            ->group("Controls (default: the effect's own)");
  }
  AddPresetOptions(command, texts.preset);
}

// These write straight into `session`, except --threads, which stays text until Finish has
// ParseThreads check its range.
void AddHostOptions(CLI::App& command, SessionOptions& session, CommonTexts& texts) {
  const hostsim::HostSettings host;
  command
      .add_option("--host-version", session.hostVersion,
                  "the host's effect interface version, such as 12.10; default " +
                      std::to_string(host.majorVersion) + "." + std::to_string(host.minorVersion))
      ->group("Host");
  command
      .add_flag("--planned", session.planned,
                "render with PlanRender and RenderPlanned instead of RenderFrame")
      ->group("Host");
  command
      .add_flag("--through-effect", session.throughEffect,
                "render through the effect library and the stand-in host, as the host would, "
                "instead of the core's rows (the same pixels, slower)")
      ->group("Host");
  texts.threadsOption =
      command
          .add_option("--threads", texts.threads, "threads to render with (default: one per core)")
          ->group("Host");
  command
      .add_option("--library", session.library,
                  "the effect library (default: the one beside this program)")
      ->group("Host");
}

void AddDepthOption(CLI::App& command, CommonTexts& texts) {
  texts.depthOption = command.add_option("--depth", texts.depth,
                                         "render depth 8, 16 or 32 (float); default: the input's");
}

// An omitted --depth gives nullopt, which leaves the choice to the input. The text is compared
// exactly, so 08 is refused like any other word.
std::optional<Depth> ParseDepth(const CommonTexts& texts) {
  if (!Given(texts.depthOption)) return std::nullopt;
  const std::string& text = texts.depth;
  if (text == "8") return Depth::k8;
  if (text == "16") return Depth::k16;
  if (text == "32") return Depth::kFloat;
  throw UsageError("--depth: \"" + text + "\" is not a depth: expected 8, 16 or 32");
}

// Runs after parsing and completes a session that CLI11 has already partly filled. Only given
// controls enter the map, still as text, so an omitted control is absent rather than empty. Call
// it before images are read, as it also installs the reader settings.
void Finish(SessionOptions& session, const CommonTexts& texts) {
  for (std::size_t i = 0; i < std::size(kControlOptions); ++i)
    if (Given(texts.given[i])) session.controls[kControlOptions[i].name] = texts.controls[i];
  session.threads = ParseThreads(texts);
  session.preset = ChoosePreset(texts.preset);
  FinishReading(texts);
}

void AddColorOptions(CLI::App& command, ColorTexts& texts) {
  const char* group = "Colour (OpenColorIO's names, as oiiotool takes them)";
  // ParseColor pairs these four with its fields by index: configuration, working, input, output.
  // With the order changed here alone, it would test one option and copy another's text.
  texts.given = {
      command.add_option("--colorconfig", texts.config,
                         "the OpenColorIO configuration FILE (default: $OCIO, else OpenImageIO's "
                         "built-in linear, sRGB and Rec709)"),
      command.add_option("--working-space", texts.working,
                         "render in this colour space: each input is converted into it, and the "
                         "result back (default: the input's own, unconverted)"),
      command.add_option("--input-space", texts.input,
                         "the inputs' colour space (default: the one OpenImageIO reports of each "
                         "file, such as Linear for OpenEXR and sRGB for PNG and JPEG)"),
      command.add_option("--output-space", texts.output,
                         "write in this colour space (default: the input's)"),
  };
  for (CLI::Option* option : texts.given) option->group(group)->type_name("NAME");
  texts.given[0]->type_name("FILE");
  command
      .add_flag("--unpremult", texts.unpremult,
                "divide colour by alpha before the conversion and the effect, and multiply it "
                "again after; pixels of alpha 0 keep their colour")
      ->group(group);
}

// Needs AddColorOptions to have run on the same texts, since the option pointers are used without
// a null test.
ColorOptions ParseColor(const ColorTexts& texts) {
  ColorOptions color;
  const std::array<std::pair<const std::string*, std::optional<std::string>*>, 4> fields{{
      {&texts.config, &color.config},
      {&texts.working, &color.workingSpace},
      {&texts.input, &color.inputSpace},
      {&texts.output, &color.outputSpace},
  }};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // An omitted option leaves its optional empty, while one given as an empty text is refused, so
    // a field with a value holds a nonempty one.
    if (texts.given[i]->count() == 0) continue;
    if (fields[i].first->empty())
      throw UsageError(texts.given[i]->get_name() + ": the name is empty");
    *fields[i].second = *fields[i].first;
  }
  color.unpremult = texts.unpremult;
  return color;
}

// With `chunkIndex` false, --chunk, --skip-existing and --timings are left out but --chunk-size
// stays; ResolveRender recognises that case by the missing --chunk.
void AddRenderOptions(CLI::App& command, RenderArguments& arguments, bool chunkIndex) {
  RenderOptions& render = arguments.options;
  command
      .add_option("FILES", arguments.files,
                  "INPUT OUTPUT: an image or a pattern such as in.%04d.exr, and where it goes; "
                  "or INPUT... with --output-dir")
      ->required();
  command.add_option("--frames", render.frames,
                     "frames to render, FIRST-LAST or one frame (default 1)");
  command
      .add_option("--output-dir", render.outputDir,
                  "render every INPUT into this folder (made when missing)")
      ->group("Many files");
  command
      .add_option("--name", render.name,
                  "output names in --output-dir from {name}, {stem} and {ext} of each input, "
                  "such as {stem}.exr (default {name})")
      ->group("Many files");
  command
      .add_flag("--keep-going", render.keepGoing,
                "render the other files past one that fails, and list the failures at the end")
      ->group("Many files");
  command
      .add_option("--chunk-size", arguments.chunkSize,
                  "cut the frames, or the files in their order, into chunks of N")
      ->group("Farm");
  // A command that submits chunks gives its tasks these itself.
  if (chunkIndex) {
    command
        .add_option("--chunk", arguments.chunk,
                    "render only chunk I of --chunk-size's chunks, counted from 0")
        ->group("Farm");
    command
        .add_flag("--skip-existing", render.skipExisting,
                  "leave every output that exists as it is, and render the others")
        ->group("Farm");
    command
        .add_flag("--timings", render.timings,
                  "print on stderr, at the end, the seconds spent reading, rendering, writing "
                  "and syncing files, each summed over the threads")
        ->group("Host");
  }
  AddDepthOption(command, arguments.texts);
  command
      .add_option("--data-type", arguments.dataType,
                  "stored type uint8, uint16, half or float (default: the input's, or --depth's)")
      ->group("Output");
  command
      .add_option("--compression", arguments.compression,
                  "NAME[:LEVEL], such as zip:9, piz, none or jpeg:90 (default: the input's for "
                  "its own format, else the format's)")
      ->group("Output");
  command.add_option("--quality", arguments.quality, "quality 1 to 100 of lossy compression")
      ->group("Output");
  command.add_option("--channels", arguments.channels, "rgb or rgba (default: as the input)")
      ->group("Output");
  AddReaderOptions(command, arguments.texts);
  AddColorOptions(command, arguments.color);
  AddControlOptions(command, arguments.texts, true);
  AddHostOptions(command, render.session, arguments.texts);
}

// Builds one RenderOptions from the parsed arguments, throwing UsageError at the first value it
// refuses. AddRenderOptions must have run on both `command` and `arguments` before the parsing;
// the arguments stay unchanged, as the work is done on a copy.
RenderOptions ResolveRender(const CLI::App& command, const RenderArguments& arguments) {
  RenderOptions render = arguments.options;
  Finish(render.session, arguments.texts);
  render.color = ParseColor(arguments.color);
  OutputOptions& outputs = render.outputs;
  outputs.depth = ParseDepth(arguments.texts);
  const auto given = [&](const char* option) { return command.count(option) > 0; };
  // Only a text that is neither word reaches the given test: empty because the option was omitted,
  // which keeps the default, or wrong, which is an error.
  const std::string& channels = arguments.channels;
  if (channels == "rgb")
    outputs.channels = 3;
  else if (channels == "rgba")
    outputs.channels = 4;
  else if (given("--channels"))
    throw UsageError("--channels: \"" + channels + "\" is not rgb or rgba");
  if (given("--data-type")) {
    outputs.dataType = DataTypeNamed(arguments.dataType);
    if (!outputs.dataType)
      throw UsageError("--data-type: \"" + arguments.dataType +
                       "\" is not a data type: expected uint8, uint16, half or float");
  }
  if (given("--compression")) outputs.compression = ParseCompression(arguments.compression);
  if (given("--quality"))
    outputs.quality = static_cast<int>(WholeOption("--quality", arguments.quality, 1, 100));
  // A command without --chunk takes --chunk-size for itself.
  if (command.get_option_no_throw("--chunk") != nullptr &&
      (given("--chunk") || given("--chunk-size")))
    render.chunk =
        ParseChunk(given("--chunk-size") ? std::optional(arguments.chunkSize) : std::nullopt,
                   given("--chunk") ? std::optional(arguments.chunk) : std::nullopt);
  const std::vector<std::string>& files = arguments.files;
  // Whether FILES ends with an output depends on --output-dir: `a.exr b.exr` is input a.exr and
  // output b.exr without it, and two inputs with it.
  if (render.outputDir.empty()) {
    for (const char* option : {"--name", "--keep-going"})
      if (command.count(option) > 0)
        throw UsageError(std::string(option) + " is taken with --output-dir only");
    // FILES is required, so files[0] exists; once one file and more than two are refused, exactly
    // two remain for the assignments below.
    if (files.size() == 1)
      throw UsageError("no OUTPUT for " + files[0] + ": give one, or --output-dir DIR");
    if (files.size() > 2)
      throw UsageError("several inputs need --output-dir DIR for their outputs");
    render.inputs = {files[0]};
    render.output = files[1];
  } else {
    render.inputs = files;
  }
  return render;
}

}  // namespace duskara::cli
