// The header of a TIFF read by libtiff alone, for the files the direct
// reader takes (TiffInput.h): the header OpenImageIO 2.4's TIFF reader
// makes of them, field for field and attribute for attribute, in its
// order, so that such a file is read without OpenImageIO.
//
// Taken: one directory of strips, 8-bit or 16-bit unsigned or 32-bit float,
// grey or RGB with or without alpha, contiguous, uncompressed, LZW,
// deflate or PackBits, with no tag but the image's own, its resolution,
// orientation, subfile type, text tags and ICC profile (IccProfile.h).
// Anything else (Exif, GPS, IPTC or Photoshop directories, XMP, tiles,
// several images, a profile damaged past what is known of its reading,
// positions, tags OpenImageIO would turn into attributes or read into the
// description's hints, anything libtiff warns about) is declined, and
// OpenImageIO reads the header as before.
#pragma once

#include <optional>

#include "cli/files/Decoder.h"

namespace duskara::cli {

// The header of `input` when it is a TIFF of the kind above (its name
// names TIFF, its bytes begin as one); nothing otherwise, and for any file
// whose header is damaged. Never throws for the file's sake.
std::optional<InputHeader> ReadTiffHeader(const OpenedInput& input);

}  // namespace duskara::cli
