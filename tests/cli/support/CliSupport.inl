// Template parts of CliSupport.h.
#pragma once

namespace duskara::testing {

template <typename T>
void CliTest::WriteImage(const std::string& name, const FileImage<T>& image,
                         const OIIO::ImageSpec& like) const {
  const std::string path = Path(name);
  OIIO::ImageSpec header(image.width, image.height, image.channels, image.type);
  header.extra_attribs = like.extra_attribs;
  header.tile_width = like.tile_width;
  header.tile_height = like.tile_height;
  header.x = like.x;
  header.y = like.y;
  if (like.full_width > 0) {
    header.full_x = like.full_x;
    header.full_y = like.full_y;
    header.full_width = like.full_width;
    header.full_height = like.full_height;
  }
  if (image.channels == 2 || image.channels == 4) header.alpha_channel = image.channels - 1;
  header.attribute("oiio:UnassociatedAlpha", 1);
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << path;
  ASSERT_TRUE(out->open(path, header)) << out->geterror();
  ASSERT_EQ(cli::HeaderOf(*out).format, image.type) << path << " cannot hold the type";
  ASSERT_TRUE(out->write_image(OIIO::BaseTypeFromC<T>::value, image.values.data()))
      << out->geterror();
  ASSERT_TRUE(out->close());
}

template <typename T>
FileImage<T> CliTest::ReadImage(const std::string& name, bool convert) const {
  FileImage<T> image;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(Path(name), &config);
  EXPECT_TRUE(in) << name << ": " << OIIO::geterror();
  if (!in) return image;
  const OIIO::ImageSpec& header = cli::HeaderOf(*in);
  image.width = header.width;
  image.height = header.height;
  image.channels = header.nchannels;
  image.type = header.format;
  if (!convert) {
    EXPECT_EQ(header.format, OIIO::TypeDesc(OIIO::BaseTypeFromC<T>::value)) << name;
  }
  image.values.resize(static_cast<std::size_t>(header.width) * header.height * header.nchannels);
  EXPECT_TRUE(
      in->read_image(0, 0, 0, header.nchannels, OIIO::BaseTypeFromC<T>::value, image.values.data()))
      << in->geterror();
  return image;
}

}  // namespace duskara::testing
