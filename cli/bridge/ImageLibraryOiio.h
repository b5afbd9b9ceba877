// The image library on OpenImageIO (ImageLibrary.h), and headers between
// the tool's own type and OpenImageIO's, exactly both ways. Built into the
// bridge the tool loads; the tests link it to compare with OpenImageIO.
#pragma once

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>

#include "cli/files/Decoder.h"
#include "cli/files/Header.h"
#include "cli/files/ImageLibrary.h"
#include "cli/files/WrittenBytes.h"

namespace duskara::cli {

ValueType ValueTypeOf(OIIO::TypeDesc type);
OIIO::TypeDesc TypeDescOf(ValueType type);

Header ToolHeader(const OIIO::ImageSpec& theirs);
// An open file's header, by OpenImageIO's own accessor.
inline const OIIO::ImageSpec& HeaderOf(const OIIO::ImageInput& file) { return file.spec(); }
inline const OIIO::ImageSpec& HeaderOf(const OIIO::ImageOutput& file) { return file.spec(); }
OIIO::ImageSpec LibraryHeader(const Header& header);

// The opened file's bytes as OpenImageIO's readers read them.
// Nothing when the bytes cannot be read again (errno says why).
std::unique_ptr<OIIO::Filesystem::IOProxy> ProxyOf(InputBytes& bytes);
// An output's checked file as OpenImageIO's writers write to one.
std::unique_ptr<OIIO::Filesystem::IOProxy> ProxyOf(WrittenBytes& file);

// The image library on OpenImageIO: what the bridge's entry gives the tool.
const ImageLibrary& OpenImageIOLibrary();

}  // namespace duskara::cli
