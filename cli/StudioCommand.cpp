/*
 * Registers the studio subcommand with the CLI11 parser, then turns what was parsed into a running
 * local server. AddStudioCommand binds its options to fields of the caller's StudioArguments, so
 * that object must stay in place until parsing is done. RunStudioCommand converts those texts into
 * StudioOptions, builds a Studio from them and hands it to Serve, which reports the address
 * through a callback.
 */
#include "cli/StudioCommand.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>

#include "cli/Errors.h"
#include "cli/Numbers.h"
#include "cli/Terminal.h"
#include "cli/studio/Server.h"
#include "cli/studio/Studio.h"

extern char** environ;

namespace duskara::cli {
namespace {

// Opens the address in the user's browser, without waiting for it.
void OpenInBrowser(const std::string& url) {
  const char* program = "xdg-open";
  std::string address = url;
  char* argv[] = {const_cast<char*>(program), address.data(), nullptr};
  pid_t child = 0;
  // No shell takes part, so the address reaches the program as one argument whatever characters it
  // holds. A detached thread waits for the child, which would otherwise stay a zombie while the
  // server runs.
  if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0)
    Warn("--open: cannot run xdg-open; open " + url + " yourself");
  else
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
}

}  // namespace

void AddStudioCommand(CLI::App& app, StudioArguments& arguments) {
  CLI::App* command = app.add_subcommand(
      "studio", "design a look in the browser: a local page with exact previews as you drag");
  arguments.command = command;
  command
      ->add_option("IMAGE", arguments.images,
                   "images to design on: files, a sequence pattern such as frames/f%04d.exr, or "
                   "a folder of images")
      ->required();
  command->add_option("--port", arguments.port,
                      "the port on 127.0.0.1 to serve at (default: one that is free)");
  command->add_flag("--open", arguments.open, "open the page with xdg-open");
  command->add_option("--output-dir", arguments.outputDir,
                      "where the page's Render writes full-resolution renders (without it, the "
                      "page renders nothing)");
  AddColorOptions(*command, arguments.color);
  AddControlOptions(*command, arguments.texts, true);
  AddHostOptions(*command, arguments.session, arguments.texts);
}

void RunStudioCommand(StudioArguments& arguments) {
  StudioOptions options;
  // Comes before the copy below, so that what Finish changes in the session reaches the studio.
  Finish(arguments.session, arguments.texts);
  options.session = arguments.session;
  options.color = ParseColor(arguments.color);
  options.presetFiles = arguments.texts.preset.files;
  options.outputDir = arguments.outputDir;
  options.images = ExpandImages(arguments.images);
  ServeOptions serve;
  if (!arguments.port.empty())
    serve.port = static_cast<int>(WholeOption("--port", arguments.port, 1, 65535));
  Studio studio(std::move(options));
  Serve(studio, serve, [&](const std::string& url) {
    std::printf("duskara studio: %s\n", url.c_str());
    // Into a pipe or file stdout is fully buffered, and the address would sit there while Serve
    // runs.
    std::fflush(stdout);
    if (arguments.open) OpenInBrowser(url);
  });
  std::printf("duskara studio: stopped\n");
}

}  // namespace duskara::cli
