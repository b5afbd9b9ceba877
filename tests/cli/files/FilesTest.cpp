// What the tool does to file values on their way to the effect and back:
// the 16-bit mapping, depth conversion, the contact sheet's tiles, and the
// queue outputs are flushed to the disk through.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "cli/files/PendingFile.h"
#include "cli/files/SyncQueue.h"
#include "cli/render/Sheet.h"
#include "tests/cli/support/Reference.h"

namespace duskara::testing {
namespace {

using cli::FileFromHost16;
using cli::HostFromFile16;

// The queue a batch's outputs are flushed through holds no more than its
// capacity however far the writers run ahead, runs one thread's works in
// the order handed over, and finishes every work before it ends.
TEST(SyncQueue, HoldsNoMoreThanItsCapacityAndFinishesEveryWork) {
  // Forty works against one worker, then three: the single worker can also be checked for order,
  // which several workers running side by side would not keep.
  constexpr int kWorks = 40;
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::size_t capacity = cli::SyncCapacity(threads);
    std::atomic<int> handed{0};
    std::atomic<int> done{0};
    std::atomic<int> mostHeld{0};
    // Needs no lock: it is written just when a single worker runs, and it is read after the queue
    // is gone.
    std::vector<int> order;  // by the one thread, when there is one
    {
      // The queue lives in its own scope, inside that of the counters. Its end is the one point
      // where the test waits for the works, so the checks below need it gone, and the works hold
      // references to the counters, which must outlive it.
      cli::SyncQueue queue(threads, capacity);
      for (int i = 0; i < kWorks; ++i) {
        queue.Submit([&, i] {
          // Slow works, so that a queue without a bound would fill.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          // Works handed over but not yet finished, this running one among them, so the capacity
          // covers running works as well as waiting ones. A work can start before the submitting
          // thread has counted it, which makes the figure read low.
          const int held = handed.load() - done.load();
          // Raises the maximum without a lock. When the exchange fails, `most` is loaded with the
          // current value and the test runs again: with held at 3 and most at 2, another worker
          // storing 4 makes the exchange fail, most becomes 4 and the loop ends.
          for (int most = mostHeld.load();
               held > most && !mostHeld.compare_exchange_weak(most, held);) {
          }
          if (threads == 1) order.push_back(i);
          // Counted as the work's last step, while the queue still has it running, and after the
          // push, so a finished work has its place in the order.
          done.fetch_add(1);
        });
        handed.fetch_add(1);
      }
    }
    EXPECT_EQ(done.load(), kWorks);
    EXPECT_LE(mostHeld.load(), static_cast<int>(capacity));
    if (threads == 1) {
      for (int i = 0; i < kWorks; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
    }
  }
}

// Holds in this direction only. Host steps are about two file steps apart, so each host value gets
// a file value of its own, while file values 1 and 2 both map to host 1, and file value 1 would
// come back as 2.
TEST(SixteenBitMapping, HostToFileToHostIsTheIdentity) {
  // The host range has 32769 values, as 32768 itself stands for full.
  for (std::uint32_t h = 0; h <= 32768; ++h)
    ASSERT_EQ(HostFromFile16(FileFromHost16(static_cast<std::uint16_t>(h))), h);
}

TEST(SixteenBitMapping, RoundsAsTheFormulasSay) {
  // Both tables list the file value first, so in the second one the input is the right-hand
  // number.
  struct Case {
    std::uint16_t file;
    std::uint16_t host;
  };
  // host = (v * 32768 + 32767) / 65535
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{32767, 16384},
                       Case{65534, 32767}, Case{65535, 32768}}) {
    SCOPED_TRACE(c.file);
    // The added 32767 rounds to the nearest step: 2 gives 98303 / 65535 = 1, and 3 gives 131071 /
    // 65535 = 2.
    EXPECT_EQ(HostFromFile16(c.file), c.host);
  }
  // file = (h * 65535 + 16384) / 32768; a host value above full stays full.
  for (const Case c : {Case{0, 0}, Case{2, 1}, Case{4, 2}, Case{32768, 16384}, Case{65535, 32768},
                       Case{65535, 40000}}) {
    SCOPED_TRACE(c.host);
    // Host 16384 gives exactly 32768. Without the limit, 40000 would come to 79999, which does not
    // fit 16 bits and would wrap to 14463.
    EXPECT_EQ(FileFromHost16(c.host), c.file);
  }
}

class FilesTest : public CliTest {};

TEST_F(FilesTest, SixteenBitTiffRoundTripIsTheIdentity) {
  // Every value a 16-bit render can write, across all four channels.
  FileImage<std::uint16_t> image{128, 65, 4, TypeDesc::UINT16, {}};
  // The image has 33280 values, enough for all 32769 host values, with the first 511 repeated at
  // the end. They go through FileFromHost16 because a file value outside that set, such as 1,
  // would not survive the trip.
  for (std::size_t i = 0; i < 128u * 65u * 4u; ++i)
    image.values.push_back(FileFromHost16(static_cast<std::uint16_t>(i % 32769)));
  WriteImage("in.tif", image);
  const Outcome run = Duskara({"render", "in.tif", "out.tif", "--blend", "100"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto out = ReadImage<std::uint16_t>("out.tif");
  EXPECT_EQ(out.channels, 4);
  EXPECT_TRUE(SameValues(out.values, image.values, 4));
}

TEST_F(FilesTest, DepthOptionConvertsWithTheReadersConversion) {
  FileImage<std::uint8_t> png{13, 5, 4, TypeDesc::UINT8, Noise8(13 * 5 * 4, 7)};
  WriteImage("in.png", png);
  FileImage<float> exr{13, 5, 4, TypeDesc::FLOAT, NoiseF32(13 * 5 * 4, 8)};
  WriteImage("in.exr", exr);
  // At full blend the effect copies, so the output shows the conversion alone.
  {
    SCOPED_TRACE("8-bit to float");
    ASSERT_EQ(Duskara({"render", "in.png", "f.exr", "--depth", "32", "--blend", "100"}).exitCode,
              0);
    // The expected values are the input file read directly as the output's type, so the test holds
    // the tool to the reader's conversion and needs no formula of its own.
    EXPECT_TRUE(
        SameValues(ReadImage<float>("f.exr").values, ReadImage<float>("in.png", true).values, 4));
  }
  {
    SCOPED_TRACE("float to 8-bit");
    ASSERT_EQ(Duskara({"render", "in.exr", "b.png", "--depth", "8", "--blend", "100"}).exitCode, 0);
    EXPECT_TRUE(SameValues(ReadImage<std::uint8_t>("b.png").values,
                           ReadImage<std::uint8_t>("in.exr", true).values, 4));
  }
  {
    SCOPED_TRACE("8-bit to 16-bit");
    ASSERT_EQ(Duskara({"render", "in.png", "s.tif", "--depth", "16", "--blend", "100"}).exitCode,
              0);
    std::vector<std::uint16_t> expected = ReadImage<std::uint16_t>("in.png", true).values;
    // A 16-bit render passes through the host range, so the reader's values must take the same
    // detour to compare equal: 257 becomes host 129, which is written as 258.
    for (auto& v : expected) v = FileFromHost16(HostFromFile16(v));
    EXPECT_TRUE(SameValues(ReadImage<std::uint16_t>("s.tif").values, expected, 4));
  }
}

TEST_F(FilesTest, OutputNamesUpToTheFileSystemsLimitAreWritten) {
  WriteImage("in.png", FileImage<std::uint8_t>{6, 3, 4, TypeDesc::UINT8, Noise8(6 * 3 * 4, 12)});
  // The same render under a short name is the reference, so the long names are checked for their
  // pixels as well as for being accepted.
  ASSERT_EQ(Duskara({"render", "in.png", "short.png"}).exitCode, 0);
  const auto expected = ReadImage<std::uint8_t>("short.png").values;
  // 255 bytes is the name limit of the usual Linux file systems; the hidden
  // name the output is written under must fit as well.
  for (const std::size_t length : {243u, 244u, 250u, 255u}) {
    // The four bytes of ".png" count towards the length.
    const std::string name = std::string(length - 4, 'a') + ".png";
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const Outcome run = Duskara({"render", "in.png", name});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(SameValues(ReadImage<std::uint8_t>(name).values, expected, 4));
    std::filesystem::remove(Path(name));
  }
  // Each long-named output was removed after its check, so a further entry here would be something
  // the runs left behind.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in.png", "short.png"}));
}

TEST_F(FilesTest, AReplacedOutputKeepsItsPermissions) {
  WriteImage("in.png", FileImage<std::uint8_t>{6, 3, 4, TypeDesc::UINT8, Noise8(6 * 3 * 4, 13)});
  // Two different modes, so an output that got one fixed default could not pass both times.
  for (const auto mode : {std::filesystem::perms(0600), std::filesystem::perms(0640)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // The older file is not an image, so reading back a width of 6 below proves that the render
    // took its place and the permissions are not just those of an untouched file.
    WriteText("private.png", "an older output");
    std::filesystem::permissions(Path("private.png"), mode);
    ASSERT_EQ(Duskara({"render", "in.png", "private.png"}).exitCode, 0);
    EXPECT_EQ(std::filesystem::status(Path("private.png")).permissions(), mode);
    EXPECT_EQ(ReadImage<std::uint8_t>("private.png").width, 6);
  }
}

// True when `text` is whole UTF-8 characters.
bool WholeUtf8(const std::string& text) {
  // Steps from lead byte to lead byte. Sizes are tested from the highest threshold down, and a
  // continuation byte (0x80 to 0xBF) in lead position gets size 0 and fails. This checks how the
  // bytes group, not which characters they encode; empty text passes.
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t size = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 0;
    // Must come before the loop below, which reads up to `size` bytes: a lone "\xC3" at the end
    // claims two bytes where one is left.
    if (size == 0 || i + size > text.size()) return false;
    // Bytes after the lead must have the form 10xxxxxx.
    for (std::size_t j = 1; j < size; ++j)
      if ((static_cast<unsigned char>(text[i + j]) & 0xC0) != 0x80) return false;
    i += size;
  }
  return true;
}

TEST_F(FilesTest, HiddenNamesFitTheLimitAndKeepTheExtensionAndWholeCharacters) {
  // Names of every length up to the limit, of two-byte characters ("é") so
  // that shortening could cut one.
  for (std::size_t length = 5; length <= 255; ++length) {
    std::string stem;
    while (stem.size() + 2 <= length - 4) stem += "\xC3\xA9";
    // An "a" fills the odd byte, so the name has exactly the wanted length: at 7 bytes the stem is
    // one "é" and an "a", at 8 it is two "é".
    const std::string name = stem + std::string(length - 4 - stem.size(), 'a') + ".exr";
    SCOPED_TRACE(length);
    const cli::PendingFile file(Path(name));
    const std::string hidden = std::filesystem::path(file.temporaryPath()).filename().string();
    EXPECT_LE(hidden.size(), 255u);
    EXPECT_TRUE(hidden.starts_with(".") && hidden.ends_with(".exr")) << hidden;
    EXPECT_TRUE(WholeUtf8(hidden)) << hidden;
    // Constructing the PendingFile is enough to create the hidden file; nothing has been written
    // through it here.
    EXPECT_TRUE(std::filesystem::exists(file.temporaryPath()));
  }
}

// Keeps the first half of a file.
void CutInHalf(const std::string& path) {
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
}

TEST_F(FilesTest, WhatTheReaderReadsPastIsRenderedWithAWarning) {
  {
    SCOPED_TRACE("JPEG cut short");
    WriteImage("in.jpg",
               FileImage<std::uint8_t>{64, 64, 3, TypeDesc::UINT8, Noise8(64 * 64 * 3, 4)});
    CutInHalf(Path("in.jpg"));
    const Outcome run = Duskara({"render", "in.jpg", "out.png"});
    EXPECT_EQ(run.exitCode, 0);
    // The whole error output is compared, so a second warning or a repeated one fails the test
    // too.
    EXPECT_EQ(run.err,
              "duskara: warning: in.jpg: JPEG error: Premature end of JPEG file (\"in.jpg\")\n");
    EXPECT_EQ(run.out, "rendered in.jpg into out.png: 64x64, 8-bit, RGB\n");
    EXPECT_EQ(ReadImage<std::uint8_t>("out.png").width, 64);
  }
  {
    SCOPED_TRACE("TIFF missing half its strips: a handful of warnings, then their count");
    // A tall image, as the cut has to lose more strips than the tool reports one by one.
    WriteImage("in.tif",
               FileImage<std::uint8_t>{16, 1024, 3, TypeDesc::UINT8, Noise8(16 * 1024 * 3, 5)});
    CutInHalf(Path("in.tif"));
    const Outcome run = Duskara({"render", "in.tif", "out.tif"});
    EXPECT_EQ(run.exitCode, 0);
    std::istringstream lines(run.err);
    std::vector<std::string> warnings;
    for (std::string line; std::getline(lines, line);) warnings.push_back(line);
    // Eight warnings and the closing line that counts the rest, which carries the same prefix.
    ASSERT_EQ(warnings.size(), 9u) << run.err;
    for (const std::string& line : warnings)
      EXPECT_TRUE(line.starts_with("duskara: warning: in.tif: ")) << line;
    EXPECT_TRUE(warnings.back().ends_with(" more warnings like these")) << warnings.back();
  }
}

TEST_F(FilesTest, SheetHoldsTheInputAndEveryModeInOrder) {
  constexpr int kW = 40;
  constexpr int kH = 30;
  WriteImage("in.png", FileImage<std::uint8_t>{kW, kH, 3, TypeDesc::UINT8, Noise8(kW * kH * 3, 9)});
  // The input is narrower than the 64 asked for and is not enlarged: the tiles below are measured
  // at its own 40 pixels.
  const Outcome run = Duskara({"sheet", "in.png", "sheet.png", "--tile-width", "64"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto sheet = ReadImage<std::uint8_t>("sheet.png");
  using Layout = cli::SheetLayout;
  // Tiles count from 0, so the left edge a sixth tile would have is also the sheet's width: five
  // tiles of 40 and six margins of 12 make 272.
  ASSERT_EQ(sheet.width, Layout::TileLeft(5, kW));
  ASSERT_EQ(sheet.height, Layout::kMargin + kH + Layout::kLabelHeight);
  ASSERT_EQ(sheet.channels, 3);

  // The null entry is the input's own tile, compared with in.png itself; the other names serve
  // both as the --tones value and as the name of the separate render.
  const char* tiles[] = {nullptr, "duotone", "tritone", "pentone", "solid"};
  for (int tile = 0; tile < 5; ++tile) {
    SCOPED_TRACE(tile);
    std::string expected = "in.png";
    if (tiles[tile]) {
      expected = std::string(tiles[tile]) + ".png";
      ASSERT_EQ(Duskara({"render", "in.png", expected, "--tones", tiles[tile]}).exitCode, 0);
    }
    const auto want = ReadImage<std::uint8_t>(expected).values;
    const int left = Layout::TileLeft(tile, kW);
    std::vector<std::uint8_t> got;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c)
          got.push_back(
              sheet.values[((static_cast<std::size_t>(Layout::kMargin + y) * sheet.width) +
                            static_cast<std::size_t>(left + x)) *
                               3 +
                           c]);
    EXPECT_TRUE(SameValues(got, want, 3));
    // Something is written in the label strip under the tile.
    std::set<std::uint8_t> label;
    // Gathers the first channel's values across the strip. Bare background would give a single
    // value, so more than two means that text was drawn.
    for (int y = Layout::kMargin + kH; y < sheet.height; ++y)
      for (int x = left; x < left + kW; ++x)
        label.insert(sheet.values[(static_cast<std::size_t>(y) * sheet.width + x) * 3]);
    EXPECT_GT(label.size(), 2u);
  }
  EXPECT_EQ(run.out, "wrote sheet.png: 272x70, Input, Duotone, Tritone, Pentone, Solid\n");
}

// A tile of the sheet, cut out of it.
std::vector<std::uint8_t> CutOut(const FileImage<std::uint8_t>& sheet, int left, int top, int width,
                                 int height) {
  // Values come out row by row with three channels side by side, the order FileImage holds them
  // in, so the result can be written as an image as it is. The rectangle must lie inside a
  // three-channel sheet.
  std::vector<std::uint8_t> tile;
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x)
      for (int c = 0; c < 3; ++c)
        tile.push_back(
            sheet.values[(static_cast<std::size_t>(y) * static_cast<std::size_t>(sheet.width) +
                          static_cast<std::size_t>(x)) *
                             3 +
                         static_cast<std::size_t>(c)]);
  return tile;
}

// An input wider than the tiles is scaled to them before it renders: each
// tone tile is the render of the sheet's own input tile, not a render
// shrunk.
TEST_F(FilesTest, AScaledSheetsToneTilesAreRendersOfItsInputTile) {
  constexpr int kW = 200;
  constexpr int kH = 90;
  constexpr int kTile = 64;
  // Whole-number division, 90 * 64 / 200 = 28, and the sheet must round the same way for its
  // height to match.
  constexpr int kTileH = kH * kTile / kW;
  WriteImage("in.png",
             FileImage<std::uint8_t>{kW, kH, 3, TypeDesc::UINT8, Noise8(kW * kH * 3, 11)});
  const Outcome run = Duskara({"sheet", "in.png", "sheet.png", "--tile-width", "64"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto sheet = ReadImage<std::uint8_t>("sheet.png");
  using Layout = cli::SheetLayout;
  ASSERT_EQ(sheet.width, Layout::TileLeft(5, kTile));
  ASSERT_EQ(sheet.height, Layout::kMargin + kTileH + Layout::kLabelHeight);
  // Taking the scaled input from the sheet keeps the test free of any scaling of its own; at the
  // tile's size already, it is rendered without another resize.
  WriteImage("tile.png", FileImage<std::uint8_t>{
                             kTile, kTileH, 3, TypeDesc::UINT8,
                             CutOut(sheet, Layout::kMargin, Layout::kMargin, kTile, kTileH)});
  const char* modes[] = {"duotone", "tritone", "pentone", "solid"};
  // Tile 0 is the input, so the modes are one behind the tile numbers.
  for (int tile = 1; tile < 5; ++tile) {
    SCOPED_TRACE(modes[tile - 1]);
    const std::string rendered = std::string(modes[tile - 1]) + ".png";
    ASSERT_EQ(Duskara({"render", "tile.png", rendered, "--tones", modes[tile - 1]}).exitCode, 0);
    EXPECT_TRUE(
        SameValues(CutOut(sheet, Layout::TileLeft(tile, kTile), Layout::kMargin, kTile, kTileH),
                   ReadImage<std::uint8_t>(rendered).values, 3));
  }
}

// Labels stay under their own tiles: on inputs narrower than a label, it
// is shortened, and the margins between tiles stay background.
TEST_F(FilesTest, SheetLabelsNeverReachPastTheirTiles) {
  for (const int width : {16, 40, 70}) {
    SCOPED_TRACE(width);
    WriteImage("in.png",
               FileImage<std::uint8_t>{width, 20, 3, TypeDesc::UINT8, Noise8(width * 20 * 3, 3)});
    for (const bool presets : {false, true}) {
      std::vector<std::string> args{"sheet", "in.png", "sheet.png"};
      if (presets) args.push_back("--presets");
      const Outcome run = Duskara(args);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const auto sheet = ReadImage<std::uint8_t>("sheet.png");
      using Layout = cli::SheetLayout;
      // Worked out from the sheet's width, as --presets may change the number of tiles. At width
      // 40 a sheet 272 wide gives (272 - 12) / 52 = 5.
      const int columns = (sheet.width - Layout::kMargin) / (width + Layout::kMargin);
      const int rows =
          (sheet.height - Layout::kMargin) / (20 + Layout::kLabelHeight + Layout::kMargin);
      // The top left pixel lies in the outer margin, where no tile or label is drawn.
      const std::uint8_t background = sheet.values[0];
      for (int row = 0; row < rows; ++row) {
        const int top = Layout::TileTop(row, 20) + 20;
        for (int y = top; y < top + Layout::kLabelHeight; ++y) {
          for (int x = 0; x < sheet.width; ++x) {
            // The offset from the left edge of the nearest tile start: at width 40 with margins of
            // 12, x = 51 gives 39, still under the tile, and x = 52 gives 40, the first margin
            // pixel. Left of the first tile it is negative, hence the separate test of x against
            // the margin.
            const int inColumn = (x - Layout::kMargin) % (width + Layout::kMargin);
            if (x >= Layout::kMargin && x < Layout::TileLeft(columns, width) - Layout::kMargin &&
                inColumn < width)
              continue;
            ASSERT_EQ(sheet.values[(static_cast<std::size_t>(y) * sheet.width + x) * 3], background)
                << "a label reaches the margin at " << x << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace duskara::testing
