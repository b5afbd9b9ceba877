// The image formats the tool reads and writes: fewer than OpenImageIO
// knows, each for a reason.
//
// Read: formats whose OpenImageIO readers come through the damaged-file
// tests (tests/cli/files/DamagedTest.cpp) without crashing or hanging.
// Readers run in sandboxed decoders (DecoderProcess.h), but the others
// stay refused until each has come through those tests too, so no other
// reader ever sees a file: a file whose extension
// names another format is refused, and one whose extension names no format
// (or whose reader says it is not of its format) is offered to the read
// formats' readers alone.
//
// Written: formats whose writers write through a CheckedFile, so that no
// failed write goes unseen, and that write a file; and TIFF, whose writer
// (libtiff) checks every write itself and is given the file by name, as
// OpenImageIO 2.4's TIFF writer writes a broken file through a proxy when
// it adds an Exif directory. OpenImageIO 2.4 writes SGI, HEIF, FITS, ICO,
// RLA and zfile files by name with no way to see a write fail (its SGI
// writer leaves a file cut short, or full of holes, as success); "term"
// and "null" write no file.
#pragma once

#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>
#include <vector>

namespace duskara::cli {

// OpenImageIO's names of the formats read and written, in the order the
// tool offers them.
const std::vector<std::string>& ReadFormats();
const std::vector<std::string>& WrittenFormats();

bool IsReadFormat(const std::string& format);
bool IsWrittenFormat(const std::string& format);
// True for a written format whose writer is given the file by name.
bool WritesByName(const std::string& format);

// A list of format names for messages: "a, b and c".
std::string FormatList(const std::vector<std::string>& formats);

// OpenImageIO's name of the format a path's extension names (any case), ""
// for an extension it does not know.
std::string FormatOfExtension(const std::string& path);

// True for the name of a format OpenImageIO knows, such as "tiff": the
// prefix of the attributes that are that format's own settings.
bool IsFormatName(const std::string& name);

// Opens `path` with the reader of a read format: the one its extension
// names, else the first whose reader takes the file. On failure returns
// nothing and sets `error` to why.
std::unique_ptr<OIIO::ImageInput> OpenReadFormat(const std::string& path,
                                                 const OIIO::ImageSpec& config, std::string& error);

}  // namespace duskara::cli
