#include "cli/files/Formats.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "cli/files/Sandbox.h"

namespace duskara::cli {
namespace {

bool Contains(const std::vector<std::string>& formats, const std::string& format) {
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// OpenImageIO's reader of `format` on `path`; sets `error` when it fails.
std::unique_ptr<OIIO::ImageInput> Open(const std::string& format, const std::string& path,
                                       const OIIO::ImageSpec& config, std::string& error) {
  auto in = OIIO::ImageInput::create(format);
  if (!in) {
    error = OIIO::geterror();
    return nullptr;
  }
  // Each reader tried on an opened file's bytes reads them from the start.
  if (const OIIO::ParamValue* bytes = config.find_attribute("oiio:ioproxy", OIIO::TypeDesc::PTR))
    (*static_cast<OIIO::Filesystem::IOProxy* const*>(bytes->data()))->seek(0);
  OIIO::ImageSpec header;
  if (in->open(path, header, config)) return in;
  error = in->geterror();
  return nullptr;
}

}  // namespace

const std::vector<std::string>& ReadFormats() {
  static const std::vector<std::string> formats = [] {
    std::vector<std::string> all = {
        "openexr", "tiff", "png", "jpeg", "dpx", "bmp", "targa", "pnm", "hdr", "webp",
    };
    all.insert(all.end(), SandboxedReadFormats().begin(), SandboxedReadFormats().end());
    return all;
  }();
  return formats;
}

const std::vector<std::string>& SandboxedReadFormats() {
  static const std::vector<std::string> formats = {"gif", "iff", "jpeg2000", "psd", "dds"};
  return formats;
}

const std::vector<std::string>& WrittenFormats() {
  static const std::vector<std::string> formats = {
      "openexr", "tiff", "png", "jpeg", "dpx", "bmp", "targa", "pnm", "hdr", "webp",
  };
  return formats;
}

bool IsReadFormat(const std::string& format) { return Contains(ReadFormats(), format); }

bool IsSandboxedReadFormat(const std::string& format) {
  return Contains(SandboxedReadFormats(), format);
}

bool IsWrittenFormat(const std::string& format) { return Contains(WrittenFormats(), format); }

bool WritesByName(const std::string& format) { return format == "tiff"; }

std::string FormatList(const std::vector<std::string>& formats) {
  std::string list;
  for (std::size_t i = 0; i < formats.size(); ++i)
    list += (i == 0 ? "" : i + 1 == formats.size() ? " and " : ", ") + formats[i];
  return list;
}

namespace {

// Every format OpenImageIO knows, by extension, from its list
// "openexr:exr,sxr,mxr;tiff:tif,tiff,...", read once.
const std::map<std::string, std::string>& FormatsByExtension() {
  static const std::map<std::string, std::string> formats = [] {
    std::map<std::string, std::string> byExtension;
    for (const auto& entry :
         OIIO::Strutil::splitsv(OIIO::get_string_attribute("extension_list"), ";")) {
      const auto colon = entry.find(':');
      if (colon == OIIO::string_view::npos) continue;
      const std::string format(entry.substr(0, colon));
      for (const auto& extension : OIIO::Strutil::splitsv(entry.substr(colon + 1), ","))
        byExtension.emplace(std::string(extension), format);
    }
    return byExtension;
  }();
  return formats;
}

}  // namespace

bool IsFormatName(const std::string& name) {
  const auto& formats = FormatsByExtension();
  return std::any_of(formats.begin(), formats.end(),
                     [&](const auto& entry) { return entry.second == name; });
}

std::string FormatOfExtension(const std::string& path) {
  const auto& formats = FormatsByExtension();
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto found = formats.find(extension);
  return found == formats.end() ? std::string() : found->second;
}

std::unique_ptr<OIIO::ImageInput> OpenReadFormat(const std::string& path,
                                                 const OIIO::ImageSpec& config,
                                                 std::string& error) {
  const std::string named = FormatOfExtension(path);
  if (!named.empty() && !IsReadFormat(named)) {
    error = named + " files are not read; duskara reads " + FormatList(ReadFormats()) + " files";
    return nullptr;
  }
  const bool sandboxed = InSandbox();
  if (!named.empty() && IsSandboxedReadFormat(named) && !sandboxed) {
    error = named + " files are read only in the sandboxed decoder, which --no-isolation turns off";
    return nullptr;
  }
  if (!named.empty())
    if (auto in = Open(named, path, config, error)) return in;
  // A file of another read format under this name.
  for (const std::string& format : ReadFormats()) {
    if (format == named || (IsSandboxedReadFormat(format) && !sandboxed)) continue;
    const auto reader = OIIO::ImageInput::create(format);
    // An opened file's bytes are offered to every reader: valid_file reads
    // by name.
    const bool opened = config.find_attribute("oiio:ioproxy") != nullptr;
    if (!reader || (!opened && !reader->valid_file(path))) continue;
    std::string ignored;
    if (auto in = Open(format, path, config, ignored)) return in;
  }
  OIIO::geterror();  // what the readers that said no left behind
  if (named.empty())
    error = "OpenImageIO could not find a format reader for \"" + path +
            "\". Is it a file format that OpenImageIO doesn't know about?";
  return nullptr;
}

}  // namespace duskara::cli
