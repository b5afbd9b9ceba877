// What the direct JPEG reader and writer share of libjpeg: its errors kept
// as one line for the tool's messages, never printed nor ending the
// process.
//
// libjpeg reports an error by calling error_exit, which must not return;
// here it jumps back to the call that Guarded made. Only libjpeg's own
// calls run inside Guarded, with no object of the tool's that needs
// destroying between the jump and its landing.
#pragma once

// jpeglib.h uses FILE and size_t without declaring them.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>

namespace duskara::cli {

struct JpegErrors {
  jpeg_error_mgr manager;  // first: libjpeg hands its address back
  std::jmp_buf jump;
  char error[JMSG_LENGTH_MAX] = {};
  char warning[JMSG_LENGTH_MAX] = {};  // the first, for a file that is damaged
  int warnings = 0;
};

// The text tags of Exif's first directory read and written directly, by
// the header's names.
struct ExifText {
  std::uint16_t tag;
  const char* name;
};
inline constexpr std::array<ExifText, 7> kExifTexts = {{{0x010E, "ImageDescription"},
                                                        {0x010F, "Make"},
                                                        {0x0110, "Model"},
                                                        {0x0131, "Software"},
                                                        {0x0132, "DateTime"},
                                                        {0x013B, "Artist"},
                                                        {0x8298, "Copyright"}}};

// The IPTC datasets (of record 2) read and written directly, in the order
// OpenImageIO writes them: each from its own attribute, then again from the
// header's name for the same text, at most `most` bytes.
struct IptcText {
  JOCTET dataset;
  const char* name;
  const char* alias;
  std::size_t most;
};
inline constexpr std::array<IptcText, 4> kIptcTexts = {
    {{65, "IPTC:OriginatingProgram", "Software", 32},
     {80, "IPTC:Creator", "Artist", 32},
     {116, "IPTC:CopyrightNotice", "Copyright", 128},
     {120, "IPTC:Caption", "ImageDescription", 2000}}};
// The caption is the one whose text OpenImageIO's reader also gives the
// header's name when the file has no other.
inline constexpr JOCTET kCaptionDataset = 120;

// The Exif directory OpenImageIO writes for an sRGB image, little-endian:
// Exif version 2.3, components Y Cb Cr, FlashPix version 1.0, colour space
// sRGB, no next directory. Its attributes, read back, follow.
inline constexpr std::array<JOCTET, 54> kSrgbExifDirectory = {
    4,    0,                                           // entries
    0x00, 0x90, 7, 0, 4, 0, 0, 0, '0', '2', '3', '0',  // ExifVersion
    0x01, 0x91, 7, 0, 4, 0, 0, 0, 1,   2,   3,   0,    // ComponentsConfiguration
    0x00, 0xA0, 7, 0, 4, 0, 0, 0, '0', '1', '0', '0',  // FlashPixVersion
    0x01, 0xA0, 3, 0, 1, 0, 0, 0, 1,   0,   0,   0,    // ColorSpace
    0,    0,    0, 0};
inline constexpr const char* kExifVersion = "0230";
inline constexpr const char* kFlashPixVersion = "0100";
inline constexpr std::uint16_t kExifSrgb = 1;
// The tag of the first directory's entry that points to it.
inline constexpr std::uint16_t kExifDirectoryTag = 0x8769;

// Has libjpeg's object report to `errors`.
void UseJpegErrors(jpeg_common_struct& info, JpegErrors& errors);

// Runs `call`, one or more of libjpeg's calls; false when libjpeg reported
// an error, whose text is then in errors.error. `call` holds no object with
// a destructor.
template <typename F>
bool Guarded(JpegErrors& errors, F&& call) {
  if (setjmp(errors.jump) != 0) return false;
  call();
  return true;
}

}  // namespace duskara::cli
