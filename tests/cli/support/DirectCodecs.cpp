/*
 * Fills host images with seeded noise, writes one image through two separate writers and checks
 * how the tool refuses a broken profile. Noise and writing go through the pixel map that WithMap
 * picks for a depth, so the buffers hold the value type of the file. Both writers take their
 * header and depth from one plan, which makes their two files comparable.
 */
#include "tests/cli/support/DirectCodecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "cli/bridge/ImageLibraryOiio.h"
#include "cli/files/DataTypes.h"
#include "cli/files/OutputFile.h"
#include "cli/files/PendingFile.h"
#include "cli/files/PixelMaps.h"
#include "tests/cli/support/CliSupport.h"

namespace duskara::testing {

hostsim::Image NoiseImage(OIIO::TypeDesc type, int channels, int width, int height,
                          std::uint32_t seed) {
  const cli::Depth depth = cli::DepthOfFileType(cli::ValueTypeOf(type));
  hostsim::Image image(cli::FormatOf(depth), width, height);
  const std::size_t count = static_cast<std::size_t>(width) * height * channels;
  cli::WithMap(depth, [&](auto map) {
    using Map = decltype(map);
    using File = typename Map::File;
    std::vector<File> values(count);
    // At most one branch applies, as File is a single type; another type would leave the zeros the
    // vector starts with.
    if constexpr (std::is_same_v<File, std::uint8_t>) values = Noise8(count, seed);
    if constexpr (std::is_same_v<File, std::uint16_t>) values = Noise16(count, seed);
    if constexpr (std::is_same_v<File, float>) values = NoiseF32(count, seed);
    cli::Fill<Map>(image, values.data(), channels, 0, height);
  });
  return image;
}

void WriteBothWays(const hostsim::Image& image, const cli::OutputPlan& plan,
                   const std::string& direct, const std::string& oiio) {
  {
    cli::PendingFile file(direct);
    cli::BandWriter writer(file, plan, plan.depth);
    std::vector<std::byte> scratch;
    // The last band is cut at the height: 12 rows go as 0 to 5, 5 to 10 and 10 to 12.
    for (std::int32_t y = 0; y < image.height(); y += 5)
      writer.Write(image, y, y, std::min(image.height(), y + 5), scratch);
    writer.Finish();
    file.Commit();
  }
  std::vector<std::byte> values;
  cli::WithMap(plan.depth, [&](auto map) {
    using Map = decltype(map);
    using File = typename Map::File;
    File* data = cli::Room<File>(
        values, static_cast<std::size_t>(image.width()) * image.height() * plan.header.nchannels);
    cli::Pack<Map>(image, plan.header.nchannels, 0, image.height(), data);
    // ASSERT returns from this lambda alone, so the lambda has to give void, and the caller of
    // WriteBothWays goes on after a failure.
    auto out = OIIO::ImageOutput::create(oiio);
    ASSERT_TRUE(out && out->open(oiio, cli::LibraryHeader(plan.header))) << OIIO::geterror();
    ASSERT_TRUE(out->write_image(OIIO::BaseTypeFromC<File>::value, data)) << out->geterror();
    ASSERT_TRUE(out->close());
  });
}

void ExpectRefusedForItsProfile(
    const std::function<Outcome(const std::vector<std::string>&)>& duskara,
    const std::string& file) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", file, "out.tif"},
        std::vector<std::string>{"render", "--no-isolation", file, "out.tif"}}) {
    const Outcome run = duskara(args);
    EXPECT_EQ(run.exitCode, 1) << Transcript(args, run);
    // The whole text is compared, so `file` must be spelled as the tool prints it.
    EXPECT_EQ(run.err, "duskara: error: cannot read " + file +
                           ": its ICC profile points past its own end\n");
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace duskara::testing
