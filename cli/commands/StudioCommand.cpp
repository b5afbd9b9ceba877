// duskara studio: the look designer in the browser.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/base/Numbers.h"
#include "cli/base/Terminal.h"
#include "cli/commands/Commands.h"
#include "cli/commands/RenderArguments.h"
#include "cli/studio/Server.h"
#include "cli/studio/Studio.h"

// Declares the studio command and serves the design page until Serve returns. Parsing fills a
// StudioTexts shared with the callback; RunStudioCommand builds the studio's options from it, then
// lets Serve report the address through a callback, which prints it and, with --open, starts a
// browser.
extern char** environ;

namespace duskara::cli {
namespace {

struct StudioTexts {
  std::vector<std::string> images;
  std::string port;
  bool open = false;
  std::string outputDir;
  CommonTexts common;
  ColorTexts color;
  SessionOptions session;
};

// Opens the address in the user's browser, without waiting for it.
void OpenInBrowser(const std::string& url) {
  const char* program = "xdg-open";
  std::string address = url;
  char* argv[] = {const_cast<char*>(program), address.data(), nullptr};
  pid_t child = 0;
  // posix_spawnp returns the error number, so anything but 0 means nothing was started; that only
  // warns, since the page can still be opened by hand. A started child is reaped on a detached
  // thread, or it would stay a zombie while the server runs.
  if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0)
    Warn("--open: cannot run xdg-open; open " + url + " yourself");
  else
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
}

void RunStudioCommand(const StudioTexts& texts) {
  StudioOptions options;
  options.session = texts.session;
  // Finish adds to the session, so it has to follow the copy above, which would overwrite its
  // work.
  Finish(options.session, texts.common);
  options.color = ParseColor(texts.color);
  options.presetFiles = texts.common.preset.files;
  options.outputDir = texts.outputDir;
  options.images = ExpandImages(texts.images);
  ServeOptions serve;
  if (!texts.port.empty())
    serve.port = static_cast<int>(WholeOption("--port", texts.port, 1, 65535));
  // The options are moved from here and must not be read afterwards.
  Studio studio(std::move(options));
  Serve(studio, serve, [&](const std::string& url) {
    std::printf("duskara studio: %s\n", url.c_str());
    // Standard output is buffered in full when it is a pipe, so without the flush a program
    // reading the address could wait until the server stops.
    std::fflush(stdout);
    if (texts.open) OpenInBrowser(url);
  });
  std::printf("duskara studio: stopped\n");
}

}  // namespace

void AddStudioCommand(Commands& commands) {
  auto texts = std::make_shared<StudioTexts>();
  CLI::App& command = commands.Add(
      "studio", "design a look in the browser: a local page with exact previews as you drag",
      [texts](const CLI::App&) { RunStudioCommand(*texts); });
  command
      .add_option("IMAGE", texts->images,
                  "images to design on: files, a sequence pattern such as frames/f%04d.exr, or "
                  "a folder of images")
      ->required();
  command.add_option("--port", texts->port,
                     "the port on 127.0.0.1 to serve at (default: one that is free)");
  command.add_flag("--open", texts->open, "open the page with xdg-open");
  command.add_option("--output-dir", texts->outputDir,
                     "where the page's Render writes full-resolution renders (without it, the "
                     "page renders nothing)");
  AddColorOptions(command, texts->color);
  AddControlOptions(command, texts->common, true);
  AddHostOptions(command, texts->session, texts->common);
}

}  // namespace duskara::cli
