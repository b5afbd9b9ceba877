/*
 * Makes test images, has duskara render them or write its look as a LUT, and applies such LUTs
 * with other programs, so that the results can be measured against each other. The methods of
 * LutPrograms share one folder and pass plain file names between them: each step that writes one
 * output returns its name for the next. ReadRgb8 and Compare then turn two 8-bit results into a
 * difference. A program that exits with an error, or an image that cannot be used, ends the work
 * with a ProgramFailure.
 */
#include "tests/cli/support/LutPrograms.h"

#include <OpenImageIO/imageio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/cli/support/Programs.h"

namespace duskara::testing {
namespace {

// Without -nostdin ffmpeg could read the caller's input, and without -y it would not overwrite an
// output left by an earlier run.
const std::vector<std::string> kFfmpeg = {"ffmpeg",    "-nostdin", "-hide_banner",
                                          "-loglevel", "error",    "-y"};

// Takes `a` by value, so a shared list such as kFfmpeg stays unchanged.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

Rgb8 ReadRgb8(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) throw ProgramFailure("cannot read " + path + ": " + OIIO::geterror());
  const OIIO::ImageSpec& header = in->spec();
  // OpenImageIO would convert another depth to 8 bits without a word, so a program that wrote 16
  // bits has to be caught here.
  if (header.format != OIIO::TypeDesc::UINT8 || header.nchannels < 3 || header.nchannels > 4)
    throw ProgramFailure(path + " is not 8-bit RGB: " + header.format.c_str() + ", " +
                         std::to_string(header.nchannels) + " channels");
  Rgb8 image{header.width, header.height, {}};
  image.values.resize(static_cast<std::size_t>(header.width) * header.height * 3);
  // Channels 0 up to but not including 3 are read, which drops an alpha channel.
  if (!in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, image.values.data()))
    throw ProgramFailure("cannot read " + path + ": " + in->geterror());
  return image;
}

void WriteRgb8(const std::string& path, const Rgb8& image) {
  auto out = OIIO::ImageOutput::create(path);
  const OIIO::ImageSpec header(image.width, image.height, 3, OIIO::TypeDesc::UINT8);
  // Closing counts as part of the write, since a writer may report an error only then.
  if (!out || !out->open(path, header) ||
      !out->write_image(OIIO::TypeDesc::UINT8, image.values.data()) || !out->close())
    throw ProgramFailure("cannot write " + path);
}

Difference Compare(const Rgb8& actual, const Rgb8& expected) {
  if (actual.width != expected.width || actual.height != expected.height)
    throw ProgramFailure("images of " + std::to_string(actual.width) + "x" +
                         std::to_string(actual.height) + " and " + std::to_string(expected.width) +
                         "x" + std::to_string(expected.height) + " pixels");
  Difference difference;
  double sum = 0;
  // Goes by single channel values, not pixels: two pixels that differ by 3 in one channel give a
  // maximum of 3 and a mean of 3 / 6 = 0.5.
  for (std::size_t i = 0; i < actual.values.size(); ++i) {
    const int d = std::abs(actual.values[i] - expected.values[i]);
    difference.max = std::max(difference.max, d);
    sum += d;
  }
  difference.mean = actual.values.empty() ? 0 : sum / static_cast<double>(actual.values.size());
  return difference;
}

// home_ is built from the member folder_, as the parameter of that text has been moved from by
// then; folder_ must stay declared before home_.
LutPrograms::LutPrograms(std::string folder, std::string duskara, std::string sample)
    : folder_(std::move(folder)),
      home_(folder_ + "/.home"),
      duskara_(std::move(duskara)),
      sample_(std::move(sample)) {
  std::filesystem::create_directories(home_);
}

std::string LutPrograms::Run(const std::vector<std::string>& args) const {
  const ProgramRun run = RunProgram(args, folder_, home_);
  if (run.exitCode != 0)
    throw ProgramFailure(CommandLine(args) + " exited with " + std::to_string(run.exitCode) + ": " +
                         run.err);
  return run.out;
}

std::vector<std::string> LutPrograms::MakeImages() const {
  // Both rewritten by OpenImageIO as plain 8-bit RGB, so that every program
  // reads the same values, with no alpha, gamma or colour profile to apply.
  Run({sample_, "chart-rgba.png"});
  WriteRgb8(Path("chart.png"), ReadRgb8(Path("chart-rgba.png")));
  // "rose:" is an image built into ImageMagick. PNG24 keeps it from choosing a palette or grey
  // file, and ReadRgb8 refuses fewer than three channels.
  Run({"convert", "rose:", "-filter", "Lanczos", "-resize", "400%", "PNG24:rose-im.png"});
  WriteRgb8(Path("photo.png"), ReadRgb8(Path("rose-im.png")));
  return {"chart.png", "photo.png"};
}

std::string LutPrograms::Lut(const Look& look, const std::string& output,
                             const std::vector<std::string>& size) const {
  // Render passes the same look.options, so one Look gives both the LUT and the render it should
  // match.
  Run(Join(Join({duskara_, "lut", output}, size), look.options));
  return output;
}

std::string LutPrograms::Render(const std::string& image, const Look& look,
                                const std::string& output) const {
  Run(Join({duskara_, "render", image, output}, look.options));
  return output;
}

std::string LutPrograms::FfmpegLut3d(const std::string& image, const std::string& cube,
                                     const std::string& output) const {
  // The cube's name stands inside the filter text, where a colon or comma in it would be taken as
  // syntax. The format step ahead of lut3d hands it 8-bit RGB.
  Run(Join(kFfmpeg, {"-i", image, "-vf", "format=rgb24,lut3d=file=" + cube + ":interp=tetrahedral",
                     "-frames:v", "1", "-pix_fmt", "rgb24", output}));
  return output;
}

std::string LutPrograms::FfmpegLut3dFloat(const std::string& image, const std::string& cube,
                                          const std::string& output) const {
  // No 8-bit format is forced ahead of the filter, and the result is stored as float, so ReadRgb8
  // refuses this output.
  Run(Join(kFfmpeg, {"-i", image, "-vf", "lut3d=file=" + cube + ":interp=tetrahedral", "-frames:v",
                     "1", "-pix_fmt", "gbrpf32le", "-c:v", "exr", output}));
  return output;
}

std::string LutPrograms::FfmpegHaldClut(const std::string& image, const std::string& hald,
                                        const std::string& output) const {
  // The order of the inputs matters: haldclut takes the picture first and the LUT second.
  Run(Join(kFfmpeg, {"-i", image, "-i", hald, "-filter_complex",
                     "[0:v]format=rgb24[in];[in][1:v]haldclut=interp=tetrahedral", "-frames:v", "1",
                     "-pix_fmt", "rgb24", output}));
  return output;
}

std::string LutPrograms::MeltLut3d(const std::string& image, const std::string& cube,
                                   const std::string& output) const {
  // A profile of the image's own size, else melt scales it.
  const Rgb8 in = ReadRgb8(Path(image));
  const std::string w = std::to_string(in.width);
  const std::string h = std::to_string(in.height);
  // The temporary stream closes at the end of this statement, so the profile is complete before
  // melt starts. Each call overwrites the same file, so two calls in one folder must not overlap.
  std::ofstream(Path("profile")) << "description=the image's size\nframe_rate_num=25\n"
                                    "frame_rate_den=1\nwidth="
                                 << w << "\nheight=" << h
                                 << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                                    "display_aspect_num="
                                 << w << "\ndisplay_aspect_den=" << h << "\ncolorspace=709\n";
  const std::string stem = output.substr(0, output.rfind('.'));
  // Only frame 0 is played, but the consumer numbers its files from 1: for "a.png" it writes
  // "a.1.png", which is then renamed to the output asked for.
  Run({"melt", "-silent", "-profile", "profile", "avformat:" + image, "in=0", "out=0", "-filter",
       "avfilter.lut3d", "av.file=" + cube, "av.interp=tetrahedral", "-consumer",
       "avformat:" + stem + ".%d.png", "vcodec=png", "pix_fmt=rgb24"});
  std::filesystem::rename(Path(stem + ".1.png"), Path(output));
  return output;
}

std::string LutPrograms::ImageMagickHaldClut(const std::string& image, const std::string& hald,
                                             const std::string& output) const {
  // The picture comes before the LUT, as -hald-clut applies the second image to the first.
  Run({"convert", image, hald, "-hald-clut", "PNG24:" + output});
  return output;
}

std::string LutPrograms::OcioConvert(const std::string& image, const std::string& cube,
                                     const std::string& output) const {
  // With --lut the file takes the place of the two colour spaces, so no configuration is needed.
  Run({"ocioconvert", "--lut", cube, image, output});
  return output;
}

}  // namespace duskara::testing
