// Template parts of CliSupport.h.
#pragma once

namespace duskara::testing {

template <typename T>
void CliTest::WriteImage(const std::string& name, const FileImage<T>& image) const {
  const std::string path = Path(name);
  OIIO::ImageSpec spec(image.width, image.height, image.channels, image.type);
  if (image.channels == 2 || image.channels == 4) spec.alpha_channel = image.channels - 1;
  spec.attribute("oiio:UnassociatedAlpha", 1);
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << path;
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  ASSERT_EQ(out->spec().format, image.type) << path << " cannot hold the type";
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
  const OIIO::ImageSpec& spec = in->spec();
  image.width = spec.width;
  image.height = spec.height;
  image.channels = spec.nchannels;
  image.type = spec.format;
  if (!convert) {
    EXPECT_EQ(spec.format, OIIO::TypeDesc(OIIO::BaseTypeFromC<T>::value)) << name;
  }
  image.values.resize(static_cast<std::size_t>(spec.width) * spec.height * spec.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::BaseTypeFromC<T>::value,
                             image.values.data()))
      << in->geterror();
  return image;
}

}  // namespace duskara::testing
