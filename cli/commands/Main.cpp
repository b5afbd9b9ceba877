// duskara: render image files through the effect library as the host does,
// and show what the effect tells the host.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/base/Interrupts.h"
#include "cli/base/Terminal.h"
#include "cli/commands/Commands.h"
#include "cli/files/DecoderProcess.h"
#include "cli/files/ImageLibrary.h"
#include "cli/render/Info.h"

namespace duskara::cli {
namespace {

int Run(int argc, char** argv) {
  CLI::App app("Renders images through the Duskara effect library, as the host would.", "duskara");
  app.require_subcommand(1);
  app.set_version_flag(
      "--version", [] { return VersionText(""); },
      "the versions of the tool, the effect library, OpenImageIO and OpenColorIO");
  Commands commands(app);
  AddRenderCommand(commands);
  AddSubmitCommand(commands);
  AddSheetCommand(commands);
  AddLutCommand(commands);
  AddPresetsCommand(commands);
  AddInfoCommand(commands);
  AddControlsCommand(commands);
  AddStudioCommand(commands);
  AddColorSpacesCommand(commands);
  if (commands.Parse(argc, argv)) commands.RunChosen();
  return kExitSuccess;
}

int Fail(const char* message, int code) {
  PrintError(message);
  return code;
}

}  // namespace
}  // namespace duskara::cli

int main(int argc, char** argv) {
  using namespace duskara::cli;
  // Before anything else, while the process has one thread.
  StartDecoders();
  HandleFatalPaths();
  CatchInterrupts();
  const int code = [&] {
    try {
      return Run(argc, argv);
    } catch (const UsageError& error) {
      return Fail(error.what(), kExitUsage);
    } catch (const Interrupted& error) {
      return Fail(error.what(), kExitInterrupted);
    } catch (const std::bad_alloc&) {
      return Fail("out of memory", kExitFailure);
    } catch (const std::exception& error) {
      return Fail(error.what(), kExitFailure);
    } catch (...) {
      return Fail("unexpected failure", kExitFailure);
    }
  }();
  EndingNormally();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The run's outputs are all in place and flushed by now. What is left of
  // exit() is the libraries' static destructors, freeing memory that the
  // decoder parent, forked at the start, still shares: each free copies a
  // page, some 15 ms a run. The process ends without them (the
  // sanitizers' builds return, for their checks at exit).
  std::cout.flush();
  std::fflush(nullptr);
  _exit(code);
#else
  return code;
#endif
}
