/*
 * Prints what an effect library declares about itself and how it answers a host. RunInfo looks at
 * the file's bytes first: a Windows library is described from its property list and export table
 * alone, while any other file is loaded, set up in a host and asked to describe itself.
 * RunControls opens a session and shows how the color controls stand after a change command, and
 * VersionText gathers the versions of the tool, the effect and the image libraries.
 */
#include "cli/render/Info.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/files/ImageLibrary.h"
#include "core/Identity.h"
#include "hostsim/LibraryFile.h"
#include "hostsim/PeReader.h"
#include "hostsim/PropertyList.h"

namespace duskara::cli {
namespace {

// Pads to eight digits so that flag words line up: 33 gives 0x00000021.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Alpha is left out, so two colors that differ only in alpha read the same.
std::string ColourText(const Pixel8& color) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", color.red, color.green, color.blue);
  return text;
}

// Formats `fixed`, which may be any of the slider's values and not just its current one, with the
// precision and percent flag of `record`. Describe uses it for the default, the value and the
// limits, so all of them read alike.
std::string Shown(const ControlRecord& record, std::int32_t fixed) {
  char text[48];
  const bool percent = (record.value.fixedSlider.displayFlags & kSliderDisplayPercent) != 0;
  std::snprintf(text, sizeof text, "%.*f%s", record.value.fixedSlider.precision,
                SliderShown(record, fixed), percent ? " %" : "");
  return text;
}

const char* KindName(std::int32_t kind) {
  switch (kind) {
    case kControlKindLayer:
      return "layer";
    case kControlKindFixedSlider:
      return "slider";
    case kControlKindColor:
      return "colour";
    case kControlKindPopup:
      return "popup";
    default:
      return "unknown";
  }
}

// What a control holds and offers, in the host's terms.
std::string Describe(const ControlRecord& record) {
  std::string text;
  switch (record.kind) {
    case kControlKindPopup: {
      const PopupValue& popup = record.value.popup;
      const auto choices = PopupChoices(record);
      // Choices count from 1: with three of them, 1 to 3 map to places 0 to 2, and 0 or 4 gives
      // "?" instead of reading outside the list.
      const auto name = [&](std::int32_t choice) {
        return choice >= 1 && choice <= static_cast<std::int32_t>(choices.size())
                   ? choices[static_cast<std::size_t>(choice - 1)]
                   : std::string("?");
      };
      // Shows the names and the numbers side by side, then the choice string as the record holds
      // it. A null string is shown as empty, since a std::string cannot be made from a null
      // pointer.
      text = name(popup.defaultChoice) + " (choice " + std::to_string(popup.defaultChoice) +
             "; value " + std::to_string(popup.value) + "; " + std::to_string(popup.choiceCount) +
             " choices: " + (popup.choices ? popup.choices : "") + ")";
      break;
    }
    case kControlKindColor:
      text = ColourText(record.value.color.defaultValue) + " (value " +
             ColourText(record.value.color.value) + ")";
      break;
    case kControlKindFixedSlider: {
      const FixedSliderValue& slider = record.value.fixedSlider;
      text = Shown(record, slider.defaultValue) + " (value " + Shown(record, slider.value) +
             "; valid " + Shown(record, slider.validMin) + " to " + Shown(record, slider.validMax) +
             "; slider " + Shown(record, slider.sliderMin) + " to " +
             Shown(record, slider.sliderMax) + ")";
      break;
    }
    default:
      // Any other kind has no value to show here; the supervised note can still follow the dash.
      text.push_back('-');
      break;
  }
  if (record.flags & kControlFlagSupervised) text += ", supervised";
  return text;
}

// Breaks the text at each \r or \n, so either style of line end works. The \r added at the end
// pushes out the last line, which would otherwise stay in `line` unprinted.
void PrintIndented(const std::string& text) {
  std::string line;
  for (char c : text + "\r") {
    if (c == '\r' || c == '\n') {
      // An empty line gets no indent, so that it carries no trailing spaces.
      std::printf("%s%s\n", line.empty() ? "" : "  ", Printable(line).c_str());
      line.clear();
    } else {
      line += c;
    }
  }
}

// A property's value as the host decoded it.
std::string PropertyValue(const hostsim::PropertyList& list, const hostsim::PropertyEntry& entry) {
  // Known keys are matched by their text and shown from the decoded fields of `list`, not from the
  // bytes of `entry`. A key added to the decoder needs a line here too, or it falls through to the
  // hex dump.
  const std::string key = hostsim::CodeText(entry.key);
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  const auto pair = [](int major, int minor) {
    return std::to_string(major) + "." + std::to_string(minor);
  };
  if (key == "kind") return hostsim::CodeText(list.kind);
  if (key == "name") return quoted(list.effectName);
  if (key == "catg") return quoted(list.categoryKey);
  if (key == "8664") return quoted(list.entryPointName);
  if (key == "ePVR") return pair(list.listVersionMajor, list.listVersionMinor);
  if (key == "eSVR") return pair(list.interfaceMajor, list.interfaceMinor);
  if (key == "eVER") return std::to_string(list.versionWord) + " (" + Hex(list.versionWord) + ")";
  if (key == "eINF") return std::to_string(list.infoFlags);
  if (key == "eGLO") return Hex(list.flags);
  if (key == "eGL2") return Hex(list.flags2);
  if (key == "eMNA") return quoted(list.matchName);
  if (key == "eURL") return quoted(list.supportUrl);
  // This key is compared by its number, unlike the ones above.
  if (entry.key == DUSKARA_PROPERTY_KEY_RESERVED) return std::to_string(list.reservedInfo);
  std::string bytes;
  // An unknown key still shows its data, two digits a byte and without spaces: the bytes 1 and 10
  // give 010A.
  for (std::uint8_t b : entry.data) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", b);
    bytes += hex;
  }
  return bytes;
}

void PrintProperties(const hostsim::PropertyList& list) {
  std::printf("Property list (resource %d, %zu properties, %zu bytes):\n", kPropertyListResourceId,
              list.entries.size(), list.size);
  // Keeps the order the entries have in the list and numbers them from 1.
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const hostsim::PropertyEntry& entry = list.entries[i];
    std::printf("  %2zu  %-4s  %s\n", i + 1, hostsim::CodeText(entry.key).c_str(),
                PropertyValue(list, entry).c_str());
  }
}

// These values come from the registration call, where PrintProperties shows those of the property
// list. Several facts, such as the names and the kind, appear in both, so a mismatch can be seen
// by comparing the two sections.
void PrintRegistration(const hostsim::RegistrationArguments& arguments) {
  std::printf("Registration (PluginDataEntryFunction2):\n");
  std::printf("  effect name      %s\n", Printable(arguments.effectName).c_str());
  std::printf("  match name       %s\n", Printable(arguments.matchName).c_str());
  std::printf("  category key     %s\n", Printable(arguments.categoryKey).c_str());
  std::printf("  entry point      %s\n", Printable(arguments.entryPointName).c_str());
  std::printf("  kind             %s\n", hostsim::CodeText(arguments.kind).c_str());
  std::printf("  interface        %d.%d\n", arguments.majorVersion, arguments.minorVersion);
  std::printf("  reserved info    %d\n", arguments.reservedInfo);
  std::printf("  support address  %s\n", Printable(arguments.supportUrl).c_str());
}

// The effect's exports, by ordinal as its library defines them.
const hostsim::PeExport kEffectExports[] = {{1, hostsim::kCommandEntryName},
                                            {2, hostsim::kRegistrationEntryName}};

void PrintExports(const std::vector<hostsim::PeExport>& exports) {
  std::printf("Exports (export table, %zu %s):\n", exports.size(),
              exports.size() == 1 ? "entry" : "entries");
  if (exports.empty()) std::printf("  none\n");
  for (const hostsim::PeExport& entry : exports) {
    // An export without a name is listed too, by its ordinal.
    std::printf("  ordinal %u  %s\n", entry.ordinal,
                entry.name.empty() ? "(no name)" : Printable(entry.name).c_str());
  }
}

// The contents of `path` when it is a Windows library; nothing for any
// other file, or one that cannot be read (loading it says why).
std::optional<std::vector<std::uint8_t>> WindowsLibrary(const std::string& path) {
  // Only a PropertyListError sends the file on to be loaded; other exceptions reach the caller.
  try {
    std::vector<std::uint8_t> file = hostsim::ReadLibraryFile(path);
    if (hostsim::IsPeFile(file)) return file;
  } catch (const hostsim::PropertyListError&) {
  }
  return std::nullopt;
}

// What the file shows without being loaded: the property list and the
// export table, each when it can be read. Throws Failure, after printing
// what could be read, when the list is damaged or the exports are not
// exactly the effect's two.
void InfoWithoutLoading(const std::string& path, const std::vector<std::uint8_t>& file) {
  std::printf("Effect library: %s\n\n", Printable(path).c_str());
  // Holds the first fault until everything readable has been printed. A damaged property list
  // therefore takes precedence over a fault in the exports.
  std::optional<std::string> fault;
  try {
    PrintProperties(hostsim::ParsePropertyList(hostsim::FindPropertyListBytes(file)));
    std::printf("\n");
  } catch (const hostsim::PropertyListError& error) {
    // The same words as the host's refusal of a library it would load.
    fault = "effect library " + path + " refused: " + OneLine(error.what());
  }
  // Has its own try, so that a damaged property list does not keep the exports from being shown.
  try {
    const std::vector<hostsim::PeExport> exports = hostsim::FindPeExports(file);
    PrintExports(exports);
    std::printf("\n");
    // With both ends given, std::equal also compares the lengths: a missing or third export fails,
    // and so does the right pair in the other order.
    const bool theEffects = std::equal(exports.begin(), exports.end(), std::begin(kEffectExports),
                                       std::end(kEffectExports));
    if (!theEffects && !fault) {
      const auto text = [](const hostsim::PeExport& entry) {
        return entry.name + " (ordinal " + std::to_string(entry.ordinal) + ")";
      };
      fault = "effect library " + path + " does not export exactly " + text(kEffectExports[0]) +
              " and " + text(kEffectExports[1]);
    }
  } catch (const hostsim::PropertyListError& error) {
    if (!fault)
      fault =
          "effect library " + path + ": its export table cannot be read: " + OneLine(error.what());
  }
  // The tool runs where the effect is an ELF library.
  std::printf(
      "A Windows library cannot be loaded on this system, so registration, About and controls "
      "are not shown.\n");
  if (fault) throw Failure(*fault);
}

}  // namespace

void RunInfo(const std::string& path) {
  // The default path is worked out here only to look at the file's bytes; LoadEffect below gets
  // `path` as it came, empty or not.
  const std::string file = path.empty() ? hostsim::DefaultEffectPath() : path;
  if (const auto windows = WindowsLibrary(file)) {
    InfoWithoutLoading(file, *windows);
    return;
  }
  const LoadedEffect effect = LoadEffect(path);
  const hostsim::EffectLibrary& library = *effect.library;
  auto host = SetUpHost(library, {});
  // A copy, because Describe runs on the same host next. The Startup section and the control count
  // below must show what setup gave, while the About text is read from host->output() after the
  // call.
  const HostOutput startup = host->output();
  // Called before anything is printed, so a failure leaves no half report on the output.
  if (const ErrorCode code = host->Call(kCommandDescribe))
    throw Failure("the effect failed Describe: error " + std::to_string(code));

  std::printf("Effect library: %s\n\n", Printable(library.path()).c_str());
  PrintProperties(library.properties());
  std::printf("\n");
  PrintRegistration(effect.registration);
  std::printf("\nAbout (Describe):\n");
  PrintIndented(host->output().message);
  std::printf("\nStartup:\n");
  std::printf("  version word  %u (%s)\n", startup.versionWord, Hex(startup.versionWord).c_str());
  std::printf("  flags         %s\n", Hex(startup.flags).c_str());
  std::printf("  flags2        %s\n", Hex(startup.flags2).c_str());
  std::printf("\nControls (DefineControls, %d in the control array):\n", startup.controlCount);
  std::printf("  %-5s  %-3s  %-6s  %-18s  %s\n", "index", "id", "kind", "name", "default");
  const auto& controls = host->controls();
  // The rows come from the host's control store, whereas the count in the heading is the one the
  // output held after setup.
  for (std::int32_t index = 0; index < controls.Count(); ++index) {
    const ControlRecord& record = controls.Record(index);
    // Only a layer in place 0 is the input the host supplies. A layer elsewhere is listed like any
    // other control, with its id and name.
    if (index == 0 && record.kind == kControlKindLayer) {
      std::printf("  %-5d  %-3s  %-6s  %-18s  %s\n", index, "-", "layer", "(input layer)",
                  "supplied by the host");
      continue;
    }
    std::printf("  %-5d  %-3d  %-6s  %-18s  %s\n", index, record.id, KindName(record.kind),
                Printable(ControlName(record)).c_str(), Printable(Describe(record)).c_str());
  }
}

void RunControls(const SessionOptions& options) {
  Session session(options);
  hostsim::Host& host = session.host();
  const auto tones = FindControl(host, "tones");
  if (!tones) throw Failure("the effect has no Tones control");
  // Set before the command is sent, so the effect is asked at the time of frame 1.
  host.SetTime(TimeOfFrame(1), kTimeStep, kTimeScale);
  // Drops the updates recorded so far. Those read below must come from ControlChanged alone, or
  // the "no update sent" note could be missing where it belongs.
  host.controls().ui().Clear();
  // What the host sends when the user changes a supervised control.
  if (const ErrorCode code = host.Call(kCommandControlChanged))
    throw Failure("the effect failed ControlChanged: error " + std::to_string(code));

  const hostsim::ControlStore& controls = host.controls();
  const ControlRecord& record = controls.Record(*tones);
  const auto choices = PopupChoices(record);
  // Read after the command, as the greyed-out states below are, so that the mode and the states
  // belong together.
  const std::int32_t mode = record.value.popup.value;
  std::string choice = mode >= 1 && mode <= static_cast<std::int32_t>(choices.size())
                           ? choices[static_cast<std::size_t>(mode - 1)]
                           : "?";
  // The separator has a place among the choices and so can be the current value; words tell more
  // here than the text it is drawn with.
  if (choice == kSeparatorChoice) choice = "the separator line";
  std::printf("%s: %s (choice %d)\n", Printable(ControlName(record)).c_str(),
              Printable(choice).c_str(), mode);
  const auto updates = controls.ui().Updates();
  // Starts at 1 to pass over the input layer's place.
  for (std::int32_t index = 1; index < controls.Count(); ++index) {
    if (controls.Record(index).kind != kControlKindColor) continue;
    // One update for this index is enough, however many were sent. The enabled state is read from
    // the store on its own, so a control can show as greyed out and still carry the note that no
    // update came.
    bool updated = false;
    for (const auto& update : updates) updated = updated || update.index == index;
    std::printf("  %-10s  %s%s\n", Printable(ControlName(controls.Record(index))).c_str(),
                controls.ShownGreyedOut(index) ? "greyed out" : "enabled",
                updated ? "" : " (no update sent)");
  }
}

// Prints the tool's own version itself and returns the remaining lines, without a final line
// break, for the caller to print.
std::string VersionText(const std::string& path) {
  std::printf("duskara %u.%u.%u\n", info::kVersionMajor, info::kVersionMinor,
              info::kVersionRevision);
  // Flushed before the effect is loaded, so the tool's version is already out if loading or
  // setting up throws.
  std::fflush(stdout);
  const LoadedEffect effect = LoadEffect(path);
  const auto host = SetUpHost(*effect.library, {});
  // The host's version word: major, minor and revision from bit 19, 15
  // and 11 up, as the effect packs them.
  const std::uint32_t word = host->output().versionWord;
  // The word 595968 reads as 1.2.3: shifted by 19 it is 1, by 15 it is 18, whose low four bits are
  // 2, and by 11 it is 291, whose low four bits are 3. The major number is not masked and takes
  // all the bits from 19 up.
  std::string text = "effect library ";
  text.append(Printable(effect.library->path()))
      .append(": ")
      .append(std::to_string(word >> 19))
      .append(".")
      .append(std::to_string((word >> 15) & 0xF))
      .append(".")
      .append(std::to_string((word >> 11) & 0xF))
      .append(" (version word ")
      .append(std::to_string(word))
      .append(")\nOpenImageIO ");
  const ImageLibrary& images = Images();
  text.append(images.Version()).append("\nOpenColorIO ");
  // An empty version stands for a color library that is not there, and the line says so instead of
  // ending blank.
  const std::string ocio = images.ColorVersion();
  return text.append(ocio.empty() ? "not available" : ocio);
}

}  // namespace duskara::cli
