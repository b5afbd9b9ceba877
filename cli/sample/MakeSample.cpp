// duskara-sample OUTPUT: writes the demo's colour chart, an 8-bit RGBA
// image made here so that nothing needs to be downloaded: a band of hues
// from white through full colour to black, a grey ramp, and patches of
// everyday colours, the last two half and fully transparent.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 384;
constexpr int kHeight = 256;
constexpr int kHueBand = 160;
constexpr int kGreyBand = 48;

struct Rgb {
  float r, g, b;
};

Rgb Hue(float hue) {  // hue in 0..6, full saturation and value
  const float x = 1.0f - std::fabs(std::fmod(hue, 2.0f) - 1.0f);
  switch (static_cast<int>(hue) % 6) {
    case 0:
      return {1, x, 0};
    case 1:
      return {x, 1, 0};
    case 2:
      return {0, 1, x};
    case 3:
      return {0, x, 1};
    case 4:
      return {x, 0, 1};
    default:
      return {1, 0, x};
  }
}

std::uint8_t Byte(float v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: duskara-sample OUTPUT.png\n");
    return 2;
  }
  // Sky, foliage, skin, brick, sand, steel, then the two transparent ones.
  const std::uint8_t patches[][4] = {
      {92, 142, 214, 255},  {72, 118, 52, 255},   {224, 172, 140, 255}, {156, 64, 44, 255},
      {222, 200, 150, 255}, {120, 130, 140, 255}, {230, 60, 120, 128},  {40, 200, 220, 0},
  };
  constexpr int kPatches = sizeof patches / sizeof patches[0];

  std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &pixels[(y * kWidth + x) * 4];
      if (y < kHueBand) {
        const Rgb c = Hue(6.0f * x / kWidth);
        const float t = static_cast<float>(y) / (kHueBand - 1);  // 0 white, 0.5 colour, 1 black
        const float white = std::max(0.0f, 1.0f - 2.0f * t);
        const float value = std::min(1.0f, 2.0f - 2.0f * t);
        p[0] = Byte((c.r + (1 - c.r) * white) * value);
        p[1] = Byte((c.g + (1 - c.g) * white) * value);
        p[2] = Byte((c.b + (1 - c.b) * white) * value);
        p[3] = 255;
      } else if (y < kHueBand + kGreyBand) {
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 255 / (kWidth - 1));
        p[3] = 255;
      } else {
        const std::uint8_t* patch = patches[x * kPatches / kWidth];
        std::copy(patch, patch + 4, p);
      }
    }
  }

  OIIO::ImageSpec header(kWidth, kHeight, 4, OIIO::TypeDesc::UINT8);
  header.attribute("oiio:UnassociatedAlpha", 1);  // the transparent patches keep their colour
  auto out = OIIO::ImageOutput::create(argv[1]);
  if (!out || !out->open(argv[1], header) ||
      !out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) || !out->close()) {
    std::fprintf(stderr, "duskara-sample: cannot write %s: %s\n", argv[1],
                 out ? out->geterror().c_str() : OIIO::geterror().c_str());
    return 1;
  }
  return 0;
}
