// LUT files made by `duskara lut` in the programs that read them, beside
// `duskara render` of the same images: the runs that the LUT programs test
// and the figures program share, and how far two images lie apart.
//
// The images are opaque (LUTs carry no alpha, and ImageMagick mishandles
// half-transparent pixels): the project's sample chart with its alpha
// dropped, and ImageMagick's built-in photograph of a rose, enlarged.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace duskara::testing {

// A program that failed, with its command and what it said.
class ProgramFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An 8-bit RGB image as a file holds it.
struct Rgb8 {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> values;
};

// Throws ProgramFailure for a file that is not 8-bit RGB or RGBA (alpha is
// dropped).
Rgb8 ReadRgb8(const std::string& path);
void WriteRgb8(const std::string& path, const Rgb8& image);

// How far two images of one size lie apart, in levels of 255.
struct Difference {
  int max = 0;      // the largest difference of any channel
  double mean = 0;  // over every channel of every pixel
};
Difference Compare(const Rgb8& actual, const Rgb8& expected);

// A look as `duskara` options, and a name for files made with it.
struct Look {
  std::string name;
  std::vector<std::string> options;
};

// The runs, all in one folder with a home of their own.
class LutPrograms {
 public:
  // `duskara` and `sample` are the tool's and duskara-sample's paths.
  LutPrograms(std::string folder, std::string duskara, std::string sample);

  const std::string& folder() const { return folder_; }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  // Makes the test images in the folder and gives their names.
  std::vector<std::string> MakeImages() const;

  // Each runs one program and gives the name of what it wrote, in the
  // folder; throws ProgramFailure.
  std::string Lut(const Look& look, const std::string& output,
                  const std::vector<std::string>& size) const;
  std::string Render(const std::string& image, const Look& look, const std::string& output) const;
  std::string FfmpegLut3d(const std::string& image, const std::string& cube,
                          const std::string& output) const;
  // ffmpeg's lut3d on float pixels, an OpenEXR in and out.
  std::string FfmpegLut3dFloat(const std::string& image, const std::string& cube,
                               const std::string& output) const;
  std::string FfmpegHaldClut(const std::string& image, const std::string& hald,
                             const std::string& output) const;
  std::string MeltLut3d(const std::string& image, const std::string& cube,
                        const std::string& output) const;
  std::string ImageMagickHaldClut(const std::string& image, const std::string& hald,
                                  const std::string& output) const;
  std::string OcioConvert(const std::string& image, const std::string& cube,
                          const std::string& output) const;

  // Runs a program in the folder and gives its stdout; throws
  // ProgramFailure when it fails.
  std::string Run(const std::vector<std::string>& args) const;

 private:
  std::string folder_;
  std::string home_;
  std::string duskara_;
  std::string sample_;
};

}  // namespace duskara::testing
