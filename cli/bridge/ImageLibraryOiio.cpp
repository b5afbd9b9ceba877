/*
 * Implements the tool's image library interface on OpenImageIO, translating at the boundary so
 * that its users deal in the tool's own Header and ValueType. ToolHeader and LibraryHeader carry a
 * header across in each direction, and the ProxyOf overloads turn the tool's open files into
 * proxies OpenImageIO can read or write through. A single constant library object hands out
 * readers, writers and pictures, each of which owns its OpenImageIO object. Failures come back as
 * results, with the text in an error string or behind geterror.
 */
#include "cli/bridge/ImageLibraryOiio.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/parallel.h>
#include <OpenImageIO/tiffutils.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/files/InputHeader.h"

namespace duskara::cli {
namespace {

// OpenImageIO's own file proxy (its readers know no other kind of file) on
// a descriptor of the opened file's own, closed with it.
class BytesProxy final : public OIIO::Filesystem::IOFile {
 public:
  explicit BytesProxy(std::FILE* file) : IOFile(file, Read), file_(file) {}
  ~BytesProxy() override {
    // IOFile does not close a stream it was given already open, so that is done here.
    if (file_) std::fclose(file_);
  }

 private:
  std::FILE* file_;
};

// The writer's writes go to the checked file, which checks each; it closes
// the file itself once the writer is done.
class CheckedProxy final : public OIIO::Filesystem::IOProxy {
 public:
  explicit CheckedProxy(WrittenBytes& file) : IOProxy("", Write), file_(file) {}
  const char* proxytype() const override { return "duskara-checked"; }
  void close() override {}
  int64_t tell() override { return file_.tell(); }
  bool seek(int64_t offset) override { return file_.seek(offset); }
  // Reads nothing, as OpenImageIO's own proxies for writing do: libtiff
  // writes other directories when it can read the file back.
  size_t read(void*, size_t) override { return 0; }
  size_t pread(void*, size_t, int64_t) override { return 0; }
  size_t write(const void* buffer, size_t size) override { return file_.write(buffer, size); }
  size_t pwrite(const void* buffer, size_t size, int64_t offset) override {
    return file_.pwrite(buffer, size, offset);
  }
  size_t size() const override { return file_.size(); }
  void flush() const override {}

 private:
  // Only a reference: the file must outlive the proxy and the writer that uses it.
  WrittenBytes& file_;
};

}  // namespace

std::unique_ptr<OIIO::Filesystem::IOProxy> ProxyOf(WrittenBytes& file) {
  return std::make_unique<CheckedProxy>(file);
}

std::unique_ptr<OIIO::Filesystem::IOProxy> ProxyOf(InputBytes& bytes) {
  // The stream gets a descriptor it may close without closing the one in bytes. The two still
  // share one file offset, so reading through either moves both.
  const int fd = dup(bytes.fd());
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "rb");
  if (!file) {
    // fdopen takes over the descriptor only when it succeeds; otherwise it must be closed here.
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return std::make_unique<BytesProxy>(file);
}

// Copies the codes as they are, so ValueType must number its base types, aggregates and semantics
// as TypeDesc does. TypeDescOf casts them straight back.
ValueType ValueTypeOf(OIIO::TypeDesc type) {
  ValueType value;
  value.basetype = type.basetype;
  value.aggregate = type.aggregate;
  value.vecsemantics = type.vecsemantics;
  value.reserved = type.reserved;
  value.arraylen = type.arraylen;
  return value;
}

OIIO::TypeDesc TypeDescOf(ValueType type) {
  OIIO::TypeDesc desc(OIIO::TypeDesc::BASETYPE(type.basetype),
                      OIIO::TypeDesc::AGGREGATE(type.aggregate),
                      OIIO::TypeDesc::VECSEMANTICS(type.vecsemantics), type.arraylen);
  // The constructor has no parameter for this field, and without it a type would not survive the
  // way there and back.
  desc.reserved = type.reserved;
  return desc;
}

// The counterpart of LibraryHeader: a field added to one must be added to the other, or it is lost
// when a header passes through both.
Header ToolHeader(const OIIO::ImageSpec& theirs) {
  Header h;
  h.x = theirs.x;
  h.y = theirs.y;
  h.z = theirs.z;
  h.width = theirs.width;
  h.height = theirs.height;
  h.depth = theirs.depth;
  h.full_x = theirs.full_x;
  h.full_y = theirs.full_y;
  h.full_z = theirs.full_z;
  h.full_width = theirs.full_width;
  h.full_height = theirs.full_height;
  h.full_depth = theirs.full_depth;
  h.tile_width = theirs.tile_width;
  h.tile_height = theirs.tile_height;
  h.tile_depth = theirs.tile_depth;
  h.nchannels = theirs.nchannels;
  h.format = ValueTypeOf(theirs.format);
  // OpenImageIO leaves this list empty when all channels share one format, and it then stays empty
  // here too.
  for (const OIIO::TypeDesc& type : theirs.channelformats)
    h.channelformats.push_back(ValueTypeOf(type));
  h.channelnames = theirs.channelnames;
  h.alpha_channel = theirs.alpha_channel;
  h.z_channel = theirs.z_channel;
  h.deep = theirs.deep;
  h.extra_attribs.reserve(theirs.extra_attribs.size());
  for (const OIIO::ParamValue& p : theirs.extra_attribs) {
    const ValueType type = ValueTypeOf(p.type());
    const auto interp = static_cast<Attribute::Interp>(p.interp());
    if (type.basetype == ValueType::STRING) {
      // String attributes are stored as ustring handles, not as characters, so they cannot be
      // passed on as raw data like the other types.
      const auto* texts = static_cast<const OIIO::ustring*>(p.data());
      // basevalues multiplies the aggregate by the array length: one value of type string[3] gives
      // 1 * 3 = 3 texts.
      const std::size_t count = static_cast<std::size_t>(p.nvalues()) * p.type().basevalues();
      std::vector<std::string> strings;
      strings.reserve(count);
      for (std::size_t i = 0; i < count; ++i) strings.push_back(texts[i].string());
      h.extra_attribs.emplace_back(p.name().string(), type, p.nvalues(), interp,
                                   std::move(strings));
    } else {
      h.extra_attribs.emplace_back(p.name().string(), type, p.nvalues(), interp, p.data());
    }
  }
  return h;
}

OIIO::ImageSpec LibraryHeader(const Header& h) {
  OIIO::ImageSpec theirs;
  theirs.x = h.x;
  theirs.y = h.y;
  theirs.z = h.z;
  theirs.width = h.width;
  theirs.height = h.height;
  theirs.depth = h.depth;
  theirs.full_x = h.full_x;
  theirs.full_y = h.full_y;
  theirs.full_z = h.full_z;
  theirs.full_width = h.full_width;
  theirs.full_height = h.full_height;
  theirs.full_depth = h.full_depth;
  theirs.tile_width = h.tile_width;
  theirs.tile_height = h.tile_height;
  theirs.tile_depth = h.tile_depth;
  theirs.nchannels = h.nchannels;
  theirs.format = TypeDescOf(h.format);
  for (const ValueType& type : h.channelformats) theirs.channelformats.push_back(TypeDescOf(type));
  theirs.channelnames = h.channelnames;
  theirs.alpha_channel = h.alpha_channel;
  theirs.z_channel = h.z_channel;
  theirs.deep = h.deep;
  theirs.extra_attribs.reserve(h.extra_attribs.size());
  for (const Attribute& a : h.extra_attribs) {
    const OIIO::TypeDesc type = TypeDescOf(a.type());
    const auto interp = static_cast<OIIO::ParamValue::Interp>(a.interp());
    if (a.type().basetype == ValueType::STRING) {
      // For strings OpenImageIO takes an array of C string pointers. These point into the header's
      // own strings and are needed only until emplace_back, which interns the text.
      std::vector<const char*> texts;
      texts.reserve(a.strings().size());
      for (const std::string& s : a.strings()) texts.push_back(s.c_str());
      // The library reads as many as the type and count say.
      texts.resize(static_cast<std::size_t>(a.nvalues()) * a.type().basevalues(), "");
      theirs.extra_attribs.emplace_back(a.name(), type, a.nvalues(), interp, texts.data());
    } else {
      theirs.extra_attribs.emplace_back(a.name(), type, a.nvalues(), interp, a.data());
    }
  }
  return theirs;
}

namespace {

// A reader of OpenImageIO's, and the bytes it reads through.
class OiioInput final : public LibraryReader {
 public:
  // The reader must be open already, since its header is translated here, once. header_ is
  // declared after in_ because members are initialised in that order and it is built from in_.
  OiioInput(std::unique_ptr<OIIO::Filesystem::IOProxy> bytes, std::unique_ptr<OIIO::ImageInput> in)
      : bytes_(std::move(bytes)), in_(std::move(in)), header_(ToolHeader(HeaderOf(*in_))) {}
  ~OiioInput() override { in_.reset(); }  // before its bytes

  const Header& header() const override { return header_; }
  std::string format_name() const override { return in_->format_name(); }
  // Rows count from the top of the stored pixels, while OpenImageIO counts scanlines in image
  // coordinates, hence the added y: with y = 100, rows 0 to 16 are scanlines 100 to 116. A request
  // for the whole height goes to read_image, which serves tiled files as well.
  bool ReadRows(int first, int end, ValueType type, void* values) override {
    const OIIO::TypeDesc as = TypeDescOf(type);
    const int channels = header_.nchannels;
    return first == 0 && end == header_.height
               ? in_->read_image(0, 0, 0, channels, as, values)
               : in_->read_scanlines(0, 0, header_.y + first, header_.y + end, 0, 0, channels, as,
                                     values);
  }
  std::string geterror() override { return in_->geterror(); }

 private:
  std::unique_ptr<OIIO::Filesystem::IOProxy> bytes_;
  std::unique_ptr<OIIO::ImageInput> in_;
  Header header_;
};

// Wraps a writer that is created first and opened later. open must come before WriteRows, which
// places rows by the header the writer then holds. close should be called before destruction,
// because its result is the last chance to learn that finishing the file failed.
class OiioOutput final : public LibraryWriter {
 public:
  explicit OiioOutput(std::unique_ptr<OIIO::ImageOutput> out) : out_(std::move(out)) {}
  ~OiioOutput() override { out_.reset(); }  // before the proxy it may close through

  std::string format_name() const override { return out_->format_name(); }
  bool supports(const std::string& feature) const override { return out_->supports(feature); }
  bool open(const std::string& path, const Header& header, WrittenBytes* file) override {
    if (file) {
      proxy_ = ProxyOf(*file);
      // Has to be set before open, which starts writing. The writer keeps a plain pointer, so
      // proxy_ holds the object for as long as the writer lives.
      out_->set_ioproxy(proxy_.get());
    }
    return out_->open(path, LibraryHeader(header));
  }
  Header header() const override { return ToolHeader(HeaderOf(*out_)); }
  // Addresses rows as ReadRows does: with y = 10, rows 0 to 8 of a taller image go to scanlines 10
  // to 18. The end is exclusive.
  bool WriteRows(int first, int end, ValueType type, const void* values) override {
    const OIIO::TypeDesc as = TypeDescOf(type);
    const OIIO::ImageSpec& header = HeaderOf(*out_);
    return first == 0 && end == header.height
               ? out_->write_image(as, values)
               : out_->write_scanlines(header.y + first, header.y + end, 0, as, values);
  }
  bool close() override { return out_->close(); }
  std::string geterror() override { return out_->geterror(); }

 private:
  std::unique_ptr<OIIO::Filesystem::IOProxy> proxy_;
  std::unique_ptr<OIIO::ImageOutput> out_;
};

class OiioPicture final : public LibraryPicture {
 public:
  explicit OiioPicture(OIIO::ImageBuf picture) : picture_(std::move(picture)) {}
  int width() const override { return picture_.roi().width(); }
  int height() const override { return picture_.roi().height(); }
  Header header() const override { return ToolHeader(picture_.spec()); }
  // Changes only the description, not the pixel memory, so the new header must keep the size,
  // channel count and value type of the old one.
  void set_header(const Header& header) override { picture_.specmod() = LibraryHeader(header); }
  std::string geterror() override { return picture_.geterror(); }
  OIIO::ImageBuf& buffer() { return picture_; }

 private:
  OIIO::ImageBuf picture_;
};

// The cast is not checked at run time. It holds because the pictures made here, by MakePicture and
// Resized, are OiioPicture objects; a picture of another class must not be passed in.
OIIO::ImageBuf& BufferOf(LibraryPicture& picture) {
  return static_cast<OiioPicture&>(picture).buffer();
}

// Has no data members, so one constant object can serve all callers.
class OiioLibrary final : public ImageLibrary {
 public:
  std::unique_ptr<LibraryPicture> MakePicture(int width, int height, int channels, ValueType type,
                                              const void* values) const override {
    OIIO::ImageBuf picture(OIIO::ImageSpec(width, height, channels, TypeDescOf(type)));
    // The values must be packed, width * height * channels of them in the given type. Without
    // values the picture stays zero, as ImageBuf clears the memory it allocates.
    if (values) picture.set_pixels(picture.roi(), TypeDescOf(type), values);
    return std::make_unique<OiioPicture>(std::move(picture));
  }

  std::unique_ptr<LibraryPicture> Resized(LibraryPicture& picture, int width,
                                          int height) const override {
    OIIO::ImageBuf& from = BufferOf(picture);
    const int channels = from.nchannels();
    // An empty filter name and a width of 0 leave the choice of filter to OpenImageIO. A failure
    // does not give a null pointer: the picture returned carries the error, so geterror has to be
    // asked.
    return std::make_unique<OiioPicture>(OIIO::ImageBufAlgo::resize(
        from, "", 0.0f, OIIO::ROI(0, width, 0, height, 0, 1, 0, channels)));
  }

  bool ScaleByAverage(const void* from, int fromWidth, int fromHeight, std::ptrdiff_t fromStride,
                      void* to, int toWidth, int toHeight, std::ptrdiff_t toStride, int channels,
                      ValueType type, std::string& error) const override {
    // Both buffers wrap the caller's memory, so the result lands directly in the target without a
    // copy. The strides are in bytes from row to row and may include padding; within a row the
    // pixels must be contiguous, as AutoStride assumes.
    const OIIO::TypeDesc as = TypeDescOf(type);
    // The library's buffers only point at these pixels; they are not changed.
    const OIIO::ImageBuf source(OIIO::ImageSpec(fromWidth, fromHeight, channels, as),
                                const_cast<void*>(from), OIIO::AutoStride,
                                static_cast<OIIO::stride_t>(fromStride));
    OIIO::ImageBuf target(OIIO::ImageSpec(toWidth, toHeight, channels, as), to, OIIO::AutoStride,
                          static_cast<OIIO::stride_t>(toStride));
    // The box filter gives equal weight to the source pixels under a target pixel: from 4 columns
    // to 2, each new one is the mean of two.
    if (OIIO::ImageBufAlgo::resize(target, source, "box", 0.0f, target.roi())) return true;
    error = target.geterror();
    return false;
  }

  void Fill(LibraryPicture& picture, const float* colour) const override {
    // The colour must hold a float for each channel of the picture, since the span's length is
    // taken from there.
    OIIO::ImageBuf& buffer = BufferOf(picture);
    OIIO::ImageBufAlgo::fill(
        buffer, {colour, static_cast<OIIO::span<const float>::size_type>(buffer.nchannels())});
  }

  bool Paste(LibraryPicture& into, int x, int y, LibraryPicture& from) const override {
    // Copies the pixels without blending, with channel 0 going to channel 0.
    return OIIO::ImageBufAlgo::paste(BufferOf(into), x, y, 0, 0, BufferOf(from));
  }

  int TextWidth(const std::string& text, int size, const std::string& font) const override {
    const OIIO::ROI box = OIIO::ImageBufAlgo::text_size(text, size, font);
    // The box is undefined when the text could not be measured; -1 keeps that apart from a width
    // of 0.
    return box.defined() ? box.width() : -1;
  }

  bool DrawText(LibraryPicture& picture, int x, int y, const std::string& text, int size,
                const std::string& font, const float* colour) const override {
    // x is the middle of the text and y its baseline, not a corner: a text 40 wide drawn at x =
    // 100 reaches from about 80 to 120. As in Fill, the colour needs a float per channel.
    OIIO::ImageBuf& buffer = BufferOf(picture);
    return OIIO::ImageBufAlgo::render_text(
        buffer, x, y, text, size, font,
        {colour, static_cast<OIIO::span<const float>::size_type>(buffer.nchannels())},
        OIIO::ImageBufAlgo::TextAlignX::Center, OIIO::ImageBufAlgo::TextAlignY::Baseline);
  }

  bool Write(LibraryPicture& picture, const std::string& path, ValueType type,
             WrittenBytes* file) const override {
    OIIO::ImageBuf& buffer = BufferOf(picture);
    const auto proxy = file ? ProxyOf(*file) : nullptr;
    if (proxy) buffer.set_write_ioproxy(proxy.get());
    // Sets the type of the values in the file; those in memory keep theirs.
    buffer.set_write_format(TypeDescOf(type));
    const bool written = buffer.write(path);
    // The picture outlives this call but the proxy does not, so the pointer is taken back before
    // the proxy is destroyed.
    buffer.set_write_ioproxy(nullptr);
    return written;
  }

  std::unique_ptr<LibraryReader> OpenInput(const std::string& format, const std::string& path,
                                           InputBytes* bytes, std::string& error) const override {
    // The format argument picks the reader; the path is used only in open below.
    auto in = OIIO::ImageInput::create(format);
    if (!in) {
      error = OIIO::geterror();
      return nullptr;
    }
    OIIO::ImageSpec config;
    config.attribute(kUnassociatedAlpha, 1);
    std::unique_ptr<OIIO::Filesystem::IOProxy> proxy;
    if (bytes) {
      proxy = ProxyOf(*bytes);
      if (!proxy) {
        // A null proxy comes from a failed dup or fdopen, which leave their reason in errno.
        error = std::strerror(errno);
        return nullptr;
      }
      // The duplicated descriptor shares its offset with the caller's, which may have read from
      // the file already.
      proxy->seek(0);
      OIIO::Filesystem::IOProxy* pointer = proxy.get();
      // A PTR attribute stores the pointer's value, so the address of this local variable is
      // enough. The proxy itself must stay alive while the reader is in use.
      config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &pointer);
    }
    OIIO::ImageSpec header;
    if (!in->open(path, header, config)) {
      error = in->geterror();
      return nullptr;
    }
    // The reader goes on reading through the proxy after open, so both move into one object that
    // destroys them in the right order.
    return std::make_unique<OiioInput>(std::move(proxy), std::move(in));
  }

  bool IsFileOf(const std::string& format, const std::string& path) const override {
    const auto reader = OIIO::ImageInput::create(format);
    // A format without a reader answers false, like a file that is not of that format.
    return reader && reader->valid_file(path);
  }

  std::unique_ptr<LibraryWriter> CreateOutput(const std::string& path,
                                              std::string& error) const override {
    // Only picks a writer by the path's extension; no file is made until open.
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
      error = OIIO::geterror();
      return nullptr;
    }
    return std::make_unique<OiioOutput>(std::move(out));
  }

  std::string ExtensionList() const override {
    return OIIO::get_string_attribute("extension_list");
  }

  std::size_t ExifBytes(const Header& header) const override {
    std::vector<char> exif;
    // Encodes the whole block just to measure it, so the size is that of the header's present
    // attributes.
    OIIO::encode_exif(LibraryHeader(header), exif);
    return exif.size();
  }
  std::size_t IptcBytes(const Header& header) const override {
    std::vector<char> iptc;
    OIIO::encode_iptc_iim(LibraryHeader(header), iptc);
    return iptc.size();
  }

  Scaling ScaleFile(const std::string& path, int width, int height, const std::string& scaledPath,
                    std::string& error) const override {
    OIIO::ImageSpec config;
    config.attribute(kUnassociatedAlpha, 1);
    OIIO::ImageBuf source(path, 0, 0, nullptr, &config);
    // Forces the pixels into memory now. A deferred read would fail only during scaling and be
    // reported as kNotScaled instead of kNotRead.
    if (!source.read(0, 0, true)) {
      error = source.geterror();
      return Scaling::kNotRead;
    }
    OIIO::ImageSpec layout = source.spec();
    // Has to be worked out before the next lines overwrite the size in layout.
    const bool same = width == layout.width && height == layout.height;
    layout.width = layout.full_width = width;
    layout.height = layout.full_height = height;
    // The target starts at the origin with equal data and display windows, so offsets and crops of
    // the source are not carried over. The other header fields, such as the value type, remain.
    layout.x = layout.y = layout.full_x = layout.full_y = 0;
    layout.tile_width = layout.tile_height = 0;
    layout.attribute(kUnassociatedAlpha, 1);
    OIIO::ImageBuf scaled(layout);
    // At an unchanged size the pixels are copied instead of filtered, so resampling cannot alter
    // them.
    if (!(same ? OIIO::ImageBufAlgo::paste(scaled, 0, 0, 0, 0, source)
               : OIIO::ImageBufAlgo::resize(scaled, source))) {
      error = scaled.geterror();
      return Scaling::kNotScaled;
    }
    if (!scaled.write(scaledPath, layout.format)) {
      error = scaled.geterror();
      return Scaling::kNotWritten;
    }
    return Scaling::kScaled;
  }

  void ConvertValues(ValueType from, const void* values, ValueType to, void* out,
                     int count) const override {
    // The count is in values, not pixels: 10 pixels of 3 channels are 30.
    OIIO::convert_pixel_values(TypeDescOf(from), values, TypeDescOf(to), out, count);
  }

  void ForBands(std::int64_t first, std::int64_t end, std::int64_t band, int threads,
                const std::function<void(std::int64_t, std::int64_t)>& work) const override {
    // work is called with half-open ranges, possibly several at once on different threads, so
    // calls on separate ranges must not disturb each other. The function returns once all of them
    // are done.
    OIIO::parallel_for_chunked(first, end, band,
                               std::function<void(std::int64_t, std::int64_t)>(work),
                               OIIO::paropt(threads, OIIO::paropt::SplitDir::Y, 1));
  }

  // Asking also clears the pending error, so a second call does not give the same text again.
  std::string TakeError() const override { return OIIO::geterror(); }

  std::string Version() const override {
    // One integer packs the three parts, two digits each for the last two: 20512 gives 2, 205 %
    // 100 = 5 and 12, so "2.5.12".
    const int v = OIIO::openimageio_version();
    return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." +
           std::to_string(v % 100);
  }
  std::string ColorVersion() const override {
    std::string version;
    // A failed query and a version of 0.0.0 both give an empty text, which leaves callers one case
    // to test.
    if (!OIIO::getattribute("opencolorio_version", version) || version == "0.0.0") return {};
    return version;
  }
};

}  // namespace

const ImageLibrary& OpenImageIOLibrary() {
  // Made on the first call, which C++ guards against concurrent callers, and kept until the
  // process exits, so the reference stays valid for later use.
  static const OiioLibrary library;
  return library;
}

}  // namespace duskara::cli
