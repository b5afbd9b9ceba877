#include "cli/files/Formats.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "cli/files/ImageLibrary.h"
#include "cli/files/Sandbox.h"

namespace duskara::cli {
namespace {

bool Contains(const std::vector<std::string>& formats, const std::string& format) {
  return std::find(formats.begin(), formats.end(), format) != formats.end();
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

// The parts of `text` between `separator`s, empty ones too.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

// Every format OpenImageIO knows, by extension: Debian's OpenImageIO 2.4's
// own list, kept here so that a file is matched to its format without
// loading the library (a test holds the two lists equal).
const std::map<std::string, std::string>& FormatsByExtension() {
  static const std::map<std::string, std::string> formats = [] {
    std::map<std::string, std::string> byExtension;
    for (const std::string& entry : Split(kLibraryExtensions, ';')) {
      const auto colon = entry.find(':');
      if (colon == std::string::npos) continue;
      const std::string format = entry.substr(0, colon);
      for (const std::string& extension : Split(entry.substr(colon + 1), ','))
        byExtension.emplace(extension, format);
    }
    return byExtension;
  }();
  return formats;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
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
  const auto found = formats.find(Lower(path.substr(dot + 1)));
  return found == formats.end() ? std::string() : found->second;
}

std::string WriterFormatOf(const std::string& path) {
  // As the library chooses a writer: by the file name's extension, or by
  // the whole path when it has none, an extension first, then a format's
  // name.
  std::string key = std::filesystem::path(path).extension().string();
  key = Lower(key.size() > 1 ? key.substr(1) : path);
  // Extensions the formats' readers take and their writers do not.
  if (key == "dib" || key == "pfm") return {};
  const auto& formats = FormatsByExtension();
  if (const auto found = formats.find(key); found != formats.end()) return found->second;
  return IsFormatName(key) ? key : std::string();
}

std::unique_ptr<LibraryReader> OpenReadFormat(const std::string& path, InputBytes* bytes,
                                              std::string& error) {
  const ImageLibrary& images = Images();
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
    if (auto in = images.OpenInput(named, path, bytes, error)) return in;
  // A file of another read format under this name.
  for (const std::string& format : ReadFormats()) {
    if (format == named || (IsSandboxedReadFormat(format) && !sandboxed)) continue;
    // An opened file's bytes are offered to every reader: its check of the
    // format reads by name.
    if (!bytes && !images.IsFileOf(format, path)) continue;
    std::string ignored;
    if (auto in = images.OpenInput(format, path, bytes, ignored)) return in;
  }
  images.TakeError();  // what the readers that said no left behind
  if (named.empty())
    error = "OpenImageIO could not find a format reader for \"" + path +
            "\". Is it a file format that OpenImageIO doesn't know about?";
  return nullptr;
}

}  // namespace duskara::cli
