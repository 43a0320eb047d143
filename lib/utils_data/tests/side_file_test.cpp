// Side files of fragmented saves: names that belong to one measurement, saves that never leave a partial or foreign
// file behind, realistic sizes read back as written, and only regular files inside the measurement's folder.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "../src/side_file_reader.hpp"
#include "measurement_test_support.hpp"
#include "test_support.hpp"

namespace halvex::data::testing {
namespace {

namespace fs = std::filesystem;

TEST(SideFiles, MeasurementsWhoseNamesLookAlikeKeepTheirOwnValues)
{
    TempDir dir;
    auto spaced = empty_measurement(dir.path().string(), "a b");
    spaced->addDataElement("u8", {ramp<unsigned char>(3, 4, 1)});
    auto underscored = empty_measurement(dir.path().string(), "a_b");
    underscored->addDataElement("u8", {ramp<unsigned char>(4, 3, 1)});
    auto joined = empty_measurement(dir.path().string(), "a");  // "a" + "_" + "b_u8" joined the old way
    joined->addDataElement("b_u8", {ramp<unsigned char>(2, 2, 1)});
    ASSERT_TRUE(spaced->save(true, false));
    ASSERT_TRUE(underscored->save(true, false));
    ASSERT_TRUE(joined->save(true, false));
    EXPECT_EQ(item_bytes(Measurement(spaced->getFilePath(), true), "u8"), item_bytes(*spaced, "u8"));
    EXPECT_EQ(item_bytes(Measurement(underscored->getFilePath(), true), "u8"), item_bytes(*underscored, "u8"));
    EXPECT_EQ(item_bytes(Measurement(joined->getFilePath(), true), "b_u8"), item_bytes(*joined, "b_u8"));
}

TEST(SideFiles, InterruptedSaveLeavesThePreviousFilesIntact)
{
    TempDir dir;
    auto first = empty_measurement(dir.path().string(), "m");
    first->addDataElement("a", {ramp<unsigned short>(3, 4, 1)});
    ASSERT_TRUE(first->save(true, false));
    const auto before = files_in(dir.path());

    // The same measurement again with new values and an item that fails after the first side file is written:
    // side files hold only row, column, channel data.
    auto second = empty_measurement(dir.path().string(), "m");
    second->addDataElement("a", {ramp<unsigned short>(4, 4, 1)});
    second->addDataElement("b", {ramp<float>(2, 2, 3, false, ChannelRowColumn)});
    EXPECT_THROW(second->save(true, true), common::exception_base);

    EXPECT_EQ(files_in(dir.path()), before);  // nothing partial or temporary left, nothing removed
    EXPECT_EQ(item_bytes(Measurement(first->getFilePath(), true), "a"), item_bytes(*first, "a"));
}

// One side file of realistic size, written and read back, compressed or not.
struct SideFileCase {
    const char* name;
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t channels;
    bool compress;
};

class SideFileSizes : public ::testing::TestWithParam<SideFileCase> {};

TEST_P(SideFileSizes, ReadBackAsWritten)
{
    const SideFileCase& row = GetParam();
    TempDir dir;
    const auto item = std::dynamic_pointer_cast<const IGenericData>(
        ramp<unsigned short>(row.rows, row.columns, row.channels));
    detail::save_side_file(dir.path().string(), "image", RowColumnChannel, item->get_const_anonymous(), row.columns,
                           row.rows, row.channels, 2, 1, row.compress);
    const auto loaded = detail::read_side_file(dir.path().string(), "image", detail::ElementType::unknown, false);
    ASSERT_EQ(loaded->totalBytes(), item->totalBytes());
    EXPECT_EQ(loaded->getColumns(), row.columns);
    EXPECT_EQ(loaded->getRows(), row.rows);
    EXPECT_EQ(loaded->getChannels(), row.channels);
    EXPECT_EQ(std::memcmp(loaded->get_const_anonymous(), item->get_const_anonymous(), item->totalBytes()), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SideFileSizes,
                         ::testing::Values(SideFileCase{"vga_uncompressed", 640, 480, 1, false},
                                           SideFileCase{"vga_lzw", 640, 480, 1, true},
                                           SideFileCase{"vga_three_channels_uncompressed", 640, 480, 3, false},
                                           SideFileCase{"small_uncompressed", 4, 3, 1, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// A side file that is not a regular file inside the measurement's folder is refused, without waiting on it.
class SideFileNotRegular : public ::testing::TestWithParam<const char*> {};

TEST_P(SideFileNotRegular, IsRefused)
{
    TempDir dir;
    fs::create_directories(dir.path() / "outside");
    fs::create_directories(dir.path() / "inside");
    const std::vector<unsigned char> pixels(16, 9);
    detail::save_side_file((dir.path() / "outside").string(), "secret", RowColumnChannel, pixels.data(), 4, 4, 1, 1, 1,
                           false);
    const auto target = dir.path() / "inside" / "lnk.tiff";
    if (std::string(GetParam()) == "symlink") {
        fs::create_symlink(fs::path("..") / "outside" / "secret.tiff", target);
    } else {
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    }
    EXPECT_THROW(detail::read_side_file((dir.path() / "inside").string(), "lnk", detail::ElementType::unknown, false),
                 common::exception_corrupted_data);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SideFileNotRegular, ::testing::Values("symlink", "fifo"),
                         [](const auto& row) { return std::string(row.param); });

// Side files that claim much from little: every codec but LZW is refused before anything is decoded (some expand a
// few hundred kilobytes to gigabytes), and an image larger than its bytes can hold, or than a side file may be, is
// refused before it costs memory. Each file carries `stored` bytes of noise as its one strip.
struct Bomb {
    const char* name;
    std::uint16_t compression;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t stored;
    const char* refusal;  // what the message says after the path
};

void PrintTo(const Bomb& row, std::ostream* out)
{
    *out << row.name;
}

void write_bomb(const fs::path& path, const Bomb& row)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, row.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, row.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1});
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t{16});
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, std::uint16_t{SAMPLEFORMAT_UINT});
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t{PHOTOMETRIC_MINISBLACK});
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t{PLANARCONFIG_CONTIG});
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, row.height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, row.compression);
    std::vector<std::uint8_t> noise(row.stored);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<std::uint8_t>((i * 2654435761U) >> 13);
    }
    // Raw: the strip is stored as it is, whatever the codec, so that no codec needs to be built in to make the file.
    EXPECT_EQ(TIFFWriteRawStrip(tif, 0, noise.data(), static_cast<tmsize_t>(noise.size())),
              static_cast<tmsize_t>(noise.size()));
    TIFFClose(tif);
}

class SideFileBombs : public ::testing::TestWithParam<Bomb> {};

TEST_P(SideFileBombs, AreRefusedBeforeDecoding)
{
    TempDir dir;
    write_bomb(dir.path() / "bomb.tiff", GetParam());
    try {
        detail::read_side_file(dir.path().string(), "bomb", detail::ElementType::unknown, false);
        FAIL() << "the side file was read";
    } catch (const common::exception_corrupted_data& e) {
        EXPECT_EQ(message_of(e), "Invalid measurement side file: '" + (dir.path() / "bomb.tiff").string() + "' " +
                                     GetParam().refusal + ".");
    }
}

constexpr std::uint32_t kib = 1024;

INSTANTIATE_TEST_SUITE_P(
    Codecs, SideFileBombs,
    ::testing::Values(
        Bomb{"deflate", COMPRESSION_ADOBE_DEFLATE, 32768, 16384, 400 * kib,
             "uses compression 8; side files are uncompressed or LZW-compressed"},
        Bomb{"lzma", COMPRESSION_LZMA, 32768, 16384, 400 * kib,
             "uses compression 34925; side files are uncompressed or LZW-compressed"},
        Bomb{"zstd", COMPRESSION_ZSTD, 32768, 16384, 400 * kib,
             "uses compression 50000; side files are uncompressed or LZW-compressed"},
        Bomb{"jpeg", COMPRESSION_JPEG, 32768, 16384, 400 * kib,
             "uses compression 7; side files are uncompressed or LZW-compressed"},
        Bomb{"webp", COMPRESSION_WEBP, 32768, 16384, 400 * kib,
             "uses compression 50001; side files are uncompressed or LZW-compressed"},
        Bomb{"packbits", COMPRESSION_PACKBITS, 32768, 16384, 400 * kib,
             "uses compression 32773; side files are uncompressed or LZW-compressed"},
        Bomb{"lzw_beyond_its_ratio", COMPRESSION_LZW, 32768, 16384, 64 * kib, "claims more data than it holds"},
        // Within LZW's ratio for its 2 MiB, but past the 4 GiB a side file holds.
        Bomb{"lzw_beyond_a_side_file", COMPRESSION_LZW, 65535, 40000, 2048 * kib, "claims more data than it holds"},
        Bomb{"uncompressed_beyond_its_bytes", COMPRESSION_NONE, 1024, 1024, kib, "claims more data than it holds"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::data::testing
