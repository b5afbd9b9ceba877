#include "cli/files/Metadata.h"

#include <algorithm>
#include <iterator>

#include "cli/files/Compression.h"
#include "cli/files/Formats.h"

namespace duskara::cli {
namespace {

// The writing software, which an output names as itself.
constexpr const char* kSoftware = "Software";
constexpr const char* kSoftwareName = "duskara";

// Attributes that describe the file as read, not the output as written: the
// writer derives them from what it is given, or they no longer hold.
constexpr const char* kNotKept[] = {
    "oiio:subimages",                  // one image is written
    "tiff:Compression",                // derived from "compression"
    "tiff:PhotometricInterpretation",  // derived from the channels
    "tiff:ColorSpace",                 // a CMYK or palette file is read as RGB
    "tiff:ExtraSamples",               // derived from the alpha channel
    "oiio:dither",                     // a writer's setting, which would add noise
};
// Prefixes of attributes that describe the pixels the render replaced, or
// that the reader decoded from another one (the ICC profile's fields, which
// writers that store any attribute would store beside the profile).
constexpr const char* kNotKeptPrefixes[] = {"thumbnail_", kIccFieldPrefix};

// Erases the attributes whose names `drop` picks.
template <typename Drop>
void EraseWhere(Header& header, Drop drop) {
  auto& attributes = header.extra_attribs;
  attributes.erase(std::remove_if(attributes.begin(), attributes.end(),
                                  [&](const Attribute& a) { return drop(a.name()); }),
                   attributes.end());
}

}  // namespace

void EraseIccProfile(Header& header) {
  EraseWhere(header, [](const std::string& name) { return name == kIccProfile; });
}

void KeepMetadata(Header& out, const InputHeader& input, const std::string& format) {
  const Header& in = input.header;
  const bool sameFormat = format == input.format;
  const std::string ownPrefix = input.format + ":";
  for (const Attribute& attribute : in.extra_attribs) {
    const std::string name = attribute.name();
    if (std::find(std::begin(kNotKept), std::end(kNotKept), name) != std::end(kNotKept)) continue;
    if (std::any_of(std::begin(kNotKeptPrefixes), std::end(kNotKeptPrefixes),
                    [&](const char* prefix) { return name.starts_with(prefix); }))
      continue;
    // Another format's own settings mean nothing to this writer, and a
    // file of another format holds this format's settings only as text
    // some program put there, not as the settings its reader found.
    if (!sameFormat && name.starts_with(ownPrefix)) continue;
    const auto colon = name.find(':');
    if (colon != std::string::npos && name.compare(0, colon, input.format) != 0 &&
        IsFormatName(name.substr(0, colon)))
      continue;
    out.extra_attribs.push_back(attribute);
  }
  if (sameFormat)
    KeepCompression(out);
  else
    DropCompression(out);
  // The bits a file really uses (10-bit DPX, 12-bit TIFF) hold for the same
  // stored type; a writer that cannot store them stores its type whole.
  if (out.format != in.format) out.erase_attribute(kBitsPerSample);
  out.attribute(kSoftware, kSoftwareName);
  // OpenImageIO writes IPTC's creator from Artist as well as from itself,
  // which would double it at every round trip.
  if (in.get_string_attribute("IPTC:Creator") == in.get_string_attribute("Artist"))
    out.erase_attribute("IPTC:Creator");
  // TIFF holds IPTC (and with it the keywords) only when asked.
  if (format == "tiff" &&
      std::any_of(out.extra_attribs.begin(), out.extra_attribs.end(), [](const Attribute& a) {
        const std::string name = a.name();
        return name.starts_with("IPTC:") || name == "Keywords";
      }))
    out.attribute("tiff:write_iptc", 1);

  // A colour profile describes colour pixels: a grey input's does not fit
  // the colour output the render makes.
  if (in.nchannels < 3) EraseIccProfile(out);
}

}  // namespace duskara::cli
