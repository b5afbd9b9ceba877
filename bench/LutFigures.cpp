// lut_figures: how closely each program that reads LUTs reproduces
// `duskara render`, for every built-in preset and two looks of the tests,
// at .cube sizes 33, 65 and 129 and Hald CLUT levels 6, 8 and 11 (36, 64
// and 121 points a side). Prints, for the sample chart without alpha and
// the photograph, the largest and the mean difference of any channel in
// levels of 255, as a Markdown table. Not a test: looks with hard
// contrasts between neighbouring stops need finer lattices, and these are
// the figures to choose a size by.
//
//   build/dev/bin/lut_figures [FOLDER]
//
// FOLDER (default: a new one under the temporary folder, removed at the
// end) holds the images, LUTs and outputs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "presets/Presets.h"
#include "tests/cli/support/LutPrograms.h"

namespace {

using namespace duskara::testing;
namespace fs = std::filesystem;

struct Program {
  const char* name;
  bool hald;
  std::string (LutPrograms::*apply)(const std::string&, const std::string&,
                                    const std::string&) const;
};

const Program kPrograms[] = {
    {"ffmpeg lut3d", false, &LutPrograms::FfmpegLut3d},
    {"melt avfilter.lut3d", false, &LutPrograms::MeltLut3d},
    {"ocioconvert --lut", false, &LutPrograms::OcioConvert},
    {"ffmpeg haldclut", true, &LutPrograms::FfmpegHaldClut},
    {"ImageMagick -hald-clut", true, &LutPrograms::ImageMagickHaldClut},
};
const int kSizes[] = {33, 65, 129};
const int kLevels[] = {6, 8, 11};

std::string Cell(const Difference& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%d / %.3f", d.max, d.mean);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  bool keep = argc > 1;
  if (keep) {
    folder = argv[1];
    fs::create_directories(folder);
  } else {
    std::string pattern = (fs::temp_directory_path() / "duskara-lut-figures-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    folder = pattern;
  }
  int status = 0;
  try {
    const LutPrograms programs(folder, DUSKARA_CLI_PATH, DUSKARA_SAMPLE_PATH);
    std::vector<Look> looks = {
        {"default", {}},
        {"pentone 25%",
         {"--tones", "pentone", "--highlights", "#FFF0C0", "--brights", "#E0A060", "--midtones",
          "#A04040", "--darktones", "#402050", "--shadows", "#100010", "--blend", "25"}}};
    for (const auto& preset : duskara::presets::BuiltIn().presets)
      looks.push_back({preset.name, {"--preset", preset.name}});

    const std::vector<std::string> images = programs.MakeImages();
    std::printf("Largest / mean difference from duskara render, in levels of 255, per image.\n\n");
    std::printf("| look | program | image | size %d | size %d | size %d |\n", kSizes[0], kSizes[1],
                kSizes[2]);
    std::printf("|---|---|---|---|---|---|\n");
    for (std::size_t l = 0; l < looks.size(); ++l) {
      const Look& look = looks[l];
      const std::string tag = "look" + std::to_string(l);
      std::vector<std::string> references;
      for (const std::string& image : images)
        references.push_back(programs.Render(image, look, "ref-" + tag + "-" + image));
      for (const Program& program : kPrograms) {
        std::vector<std::string> cells(images.size());
        for (std::size_t s = 0; s < 3; ++s) {
          const std::string lut =
              program.hald ? programs.Lut(look, tag + "-" + std::to_string(kLevels[s]) + ".png",
                                          {"--level", std::to_string(kLevels[s])})
                           : programs.Lut(look, tag + "-" + std::to_string(kSizes[s]) + ".cube",
                                          {"--size", std::to_string(kSizes[s])});
          for (std::size_t i = 0; i < images.size(); ++i) {
            const std::string out = (programs.*program.apply)(images[i], lut, "out-" + images[i]);
            cells[i] += " | " + Cell(Compare(ReadRgb8(programs.Path(out)),
                                             ReadRgb8(programs.Path(references[i]))));
          }
        }
        for (std::size_t i = 0; i < images.size(); ++i) {
          std::string name = program.name;
          if (program.hald)
            name += " (levels " + std::to_string(kLevels[0]) + ", " + std::to_string(kLevels[1]) +
                    ", " + std::to_string(kLevels[2]) + ")";
          std::printf("| %s | %s | %s%s |\n", look.name.c_str(), name.c_str(), images[i].c_str(),
                      cells[i].c_str());
        }
        std::fflush(stdout);
      }
    }
  } catch (const ProgramFailure& failure) {
    std::fprintf(stderr, "lut_figures: %s\n", failure.what());
    status = 1;
  }
  if (!keep) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return status;
}
