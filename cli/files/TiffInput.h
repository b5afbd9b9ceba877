// TIFF read through libtiff itself, for the files it decodes exactly as
// OpenImageIO's TIFF reader does; any other TIFF goes through OpenImageIO.
//
// Read directly: strips (not tiles) of contiguous 8-bit, 16-bit unsigned
// or 32-bit float samples, grey or RGB with or without alpha, uncompressed,
// LZW, deflate or PackBits, read at the file's own depth, every strip
// within the file. The header and the metadata come from libtiff too when
// TiffHeader.h takes the file, else from OpenImageIO's reader; libtiff
// decodes the strips, straight into the band.
#pragma once

#include <cstdint>

#include "cli/files/Decoder.h"
#include "cli/files/Depth.h"

namespace duskara::cli {

// Whether the direct reader takes `input`, as its header says, read at
// `depth`.
bool ReadsTiffDirectly(const InputHeader& input, Depth depth);

// Decodes the pixels of a file ReadsTiffDirectly took into `sink`, `band`
// rows at a time. Returns false, before anything reaches the sink, when
// libtiff finds the file other than its header said, or strips outside
// it (the caller reads it the other way). Throws Failure.
bool DecodeTiff(const OpenedInput& input, const InputHeader& header, Depth depth, std::int32_t band,
                BandSink& sink);

}  // namespace duskara::cli
