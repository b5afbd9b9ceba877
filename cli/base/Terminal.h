// What the tool prints on stderr while it works: errors, warnings and a
// line shown in place (the progress bar, ProgressBar.h), from any thread.
// Warnings and the line go to the terminal stream, which QuietLibraries
// leaves alone.
#pragma once

#include <cstdio>
#include <string>

namespace duskara::cli {

// The stream the tool itself draws on while libraries are quiet: the
// process's stderr as it was at the start.
std::FILE* Terminal();

// Prints "duskara: error: TEXT" as one line on stderr.
void PrintError(const std::string& text);

// Prints "duskara: warning: TEXT" as one line on the terminal stream, from
// any thread; a progress line being shown is cleared first and drawn again
// at its next update.
void Warn(const std::string& text);

// A library's messages about a file it read or wrote all the same (a JPEG
// cut short, a TIFF strip missing): one warning per line, "PATH: LINE",
// repeated lines once, and past a handful a count of the rest.
void WarnAbout(const std::string& path, const std::string& messages);

// Shows `line` as the progress line on the terminal stream, in place of the
// one before; `last` leaves it standing, ended by a line break.
void ShowProgress(const std::string& line, bool last);

}  // namespace duskara::cli
