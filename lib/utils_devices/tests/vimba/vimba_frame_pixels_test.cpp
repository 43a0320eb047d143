// A delivered frame's pixels as an image: every pixel format the driver handles, with and without Bayer
// correction, packed bytes, short and odd frames.
#include "vimba/frame_pixels.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace {
using halvex::data::GenericData;
using halvex::mods::vimba::convert_frame;

// One pixel format and the image expected from it.
struct Row {
    const char* format;    ///< the stand-in's name of the PFNC code
    const char* recorded;  ///< the name the record carries
    bool words;            ///< 16-bit elements, else 8-bit
    unsigned channels;     ///< with Bayer correction
    // Marks the mosaic formats, whose channel count drops to 1 when correction is off.
    bool bayer;
};

class VimbaPixelFormats : public ::testing::TestWithParam<Row> {};

// Converts a 4 x 4 frame of each format with and without Bayer correction and checks the form of
// the image, not its pixel values.
TEST_P(VimbaPixelFormats, ShapeTypeDepthAndName)
{
    const auto& row = GetParam();
    constexpr std::uint32_t width = 4, height = 4;
    // The buffer size depends on the format: 16 pixels take 16 bytes as Mono8 but 16 * 10 / 8 = 20
    // bytes as Mono10p. Too short a buffer would make the conversion throw.
    std::vector<std::uint8_t> bytes(vmbcpp_sim::image_bytes(row.format, width, height));
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        // A varied pattern that wraps at 256: byte 37 would be 260 and becomes 4.
        bytes[k] = static_cast<std::uint8_t>(k * 7 + 1);
    }
    for (const bool correction : {true, false}) {
        const auto converted = convert_frame(vmbcpp_sim::pixel_format_code(row.format), width, height, bytes.data(),
                                             bytes.size(), correction, true);
        ASSERT_TRUE(converted) << row.format;
        EXPECT_EQ(converted->format_name, row.recorded);
        // This is the depth of the stored element, not of the sensor value: Mono10 reports 16, not
        // 10.
        EXPECT_EQ(converted->bit_depth, row.words ? 16 : 8);
        const auto& image = converted->image;
        ASSERT_TRUE(image);
        // The casts reveal the element type, since the image is handed over through a base
        // pointer. One of the two must succeed and the other fail.
        const bool words = std::dynamic_pointer_cast<GenericData<unsigned short>>(image) != nullptr;
        const bool octets = std::dynamic_pointer_cast<GenericData<unsigned char>>(image) != nullptr;
        EXPECT_EQ(words, row.words) << row.format;
        EXPECT_EQ(octets, !row.words) << row.format;
        const auto generic = std::dynamic_pointer_cast<halvex::data::IGenericData>(image);
        ASSERT_TRUE(generic);
        EXPECT_EQ(generic->getRows(), height);
        EXPECT_EQ(generic->getColumns(), width);
        // BayerRG8 has 3 channels with correction and 1 without, while Mono8 keeps 1 and RGB8
        // keeps 3 either way.
        EXPECT_EQ(generic->getChannels(), row.bayer && !correction ? 1u : row.channels) << row.format;
    }
}

// Most formats are recorded under their own name. The exceptions are Mono12Packed, recorded as
// Mono12p, and the RGB formats, recorded in the spelling "Rgb".
INSTANTIATE_TEST_SUITE_P(
    Table, VimbaPixelFormats,
    ::testing::Values(Row{"Mono8", "Mono8", false, 1, false}, Row{"Mono10", "Mono10", true, 1, false},
                      Row{"Mono12", "Mono12", true, 1, false}, Row{"Mono14", "Mono14", true, 1, false},
                      Row{"Mono16", "Mono16", true, 1, false}, Row{"Mono10p", "Mono10p", true, 1, false},
                      Row{"Mono12p", "Mono12p", true, 1, false}, Row{"Mono12Packed", "Mono12p", true, 1, false},
                      Row{"BayerRG8", "BayerRG8", false, 3, true}, Row{"BayerBG8", "BayerBG8", false, 3, true},
                      Row{"BayerRG10", "BayerRG10", true, 3, true}, Row{"BayerBG10", "BayerBG10", true, 3, true},
                      Row{"BayerRG12", "BayerRG12", true, 3, true}, Row{"BayerBG12", "BayerBG12", true, 3, true},
                      Row{"BayerRG10p", "BayerRG10p", true, 3, true}, Row{"BayerBG10p", "BayerBG10p", true, 3, true},
                      Row{"BayerRG12p", "BayerRG12p", true, 3, true}, Row{"BayerBG12p", "BayerBG12p", true, 3, true},
                      Row{"RGB8", "Rgb8", false, 3, false}, Row{"RGB10", "Rgb10", true, 3, false},
                      Row{"RGB12", "Rgb12", true, 3, false}, Row{"RGB14", "Rgb14", true, 3, false},
                      Row{"RGB16", "Rgb16", true, 3, false}),
    [](const auto& row) { return std::string(row.param.format); });

// Reads the first `count` pixels of the top row. The image must have 16-bit elements, because the
// cast gives null for others, and `count` must not exceed the width.
std::vector<unsigned> pixels(const std::shared_ptr<halvex::data::IData>& image, std::uint32_t count)
{
    const auto words = std::dynamic_pointer_cast<GenericData<unsigned short>>(image);
    std::vector<unsigned> out;
    for (std::uint32_t x = 0; x < count; ++x) {
        out.push_back(words->at(x, 0, 0));
    }
    return out;
}

TEST(VimbaPixels, PackedBytesUnpackLeastSignificantFirst)
{
    // Four 10-bit pixels fill five bytes. The first takes all of 0xFF and the low two bits of
    // 0x03, which gives 1023; reading from the most significant bit would give 1020.
    const std::vector<std::uint8_t> ten{0xFF, 0x03, 0, 0, 0};
    const auto mono10 = convert_frame(vmbcpp_sim::pixel_format_code("Mono10p"), 4, 1, ten.data(), ten.size(), false,
                                      true);
    EXPECT_EQ(pixels(mono10->image, 4), (std::vector<unsigned>{1023, 0, 0, 0}));

    // Three 12-bit pixels: the last group has only the bytes its first pixel needs.
    const std::vector<std::uint8_t> twelve{0x21, 0x43, 0x65, 0x87, 0x09};
    // Three pixels take 36 bits, so five bytes with half of the last one unused. The conversion
    // must accept this length and not ask for a complete second group of three bytes.
    const auto odd = convert_frame(vmbcpp_sim::pixel_format_code("Mono12p"), 3, 1, twelve.data(), twelve.size(), false,
                                   true);
    // The first pixel is 0x21 with the low half of 0x43 above it, 0x321. The second is the high
    // half, 4, with 0x65 above it, 0x654. The third starts over with 0x87 and 0x09, 0x987.
    EXPECT_EQ(pixels(odd->image, 3), (std::vector<unsigned>{0x321, 0x654, 0x987}));
}

TEST(VimbaPixels, ShortFramesAndUnknownCodes)
{
    // One byte less than a 4 x 4 frame needs at 8 bits per pixel. Mono12p would need 24 bytes and
    // RGB8 48, so the buffer is too short for every format in the loop.
    const std::vector<std::uint8_t> bytes(15);
    for (const char* format : {"Mono8", "Mono12p", "BayerRG8", "RGB8"}) {
        EXPECT_THROW(convert_frame(vmbcpp_sim::pixel_format_code(format), 4, 4, bytes.data(), bytes.size(), true, true),
                     halvex::common::exception_corrupted_data)
            << format;
    }
    const std::uint32_t mono14p = 0x010E0104;
    // An unknown code gives an empty result instead of an exception. The buffer would be too short
    // for 14-bit pixels as well, so the code is judged before the length.
    EXPECT_FALSE(convert_frame(mono14p, 4, 4, bytes.data(), bytes.size(), true, true));
}

/// Which output channel a red-only scene lands in: BayerRG mosaics go through OpenCV's code 48 as the driver always
/// did, BayerBG through 46.
TEST(VimbaPixels, RedOnlyBayerScene)
{
    constexpr std::uint32_t side = 8;
    // Lights one site in each 2 x 2 cell, 16 of the 64 pixels, and leaves the others at 0. The
    // flag chooses between the even and the odd corner of the cell.
    auto scene = [](bool red_at_even) {
        std::vector<std::uint8_t> mosaic(side * side, 0);
        for (std::uint32_t y = 0; y < side; ++y) {
            for (std::uint32_t x = 0; x < side; ++x) {
                const bool even = x % 2 == 0 && y % 2 == 0;
                const bool odd = x % 2 == 1 && y % 2 == 1;
                mosaic[y * side + x] = (red_at_even ? even : odd) ? 200 : 0;
            }
        }
        return mosaic;
    };
    // Compares the channels at (3, 3), away from the border. In the RGGB scene this isn't a red
    // site, but its four diagonal neighbours are, so red is interpolated there; in the BGGR scene
    // it's a red site itself. On a tie the lower channel wins.
    auto brightest_channel = [](const std::shared_ptr<halvex::data::IData>& image) {
        const auto octets = std::dynamic_pointer_cast<GenericData<unsigned char>>(image);
        unsigned best = 0;
        for (unsigned c = 1; c < 3; ++c) {
            if (octets->at(3, 3, c) > octets->at(3, 3, best)) {
                best = c;
            }
        }
        return best;
    };
    // RGGB: red at even rows and columns; BGGR: red at odd ones.
    const auto rg = scene(true);
    const auto bg = scene(false);
    const auto rg_image = convert_frame(vmbcpp_sim::pixel_format_code("BayerRG8"), side, side, rg.data(), rg.size(),
                                        true, true);
    const auto bg_image = convert_frame(vmbcpp_sim::pixel_format_code("BayerBG8"), side, side, bg.data(), bg.size(),
                                        true, true);
    // Both mosaic orders must put red into channel 0, so later code can treat their images alike.
    EXPECT_EQ(brightest_channel(rg_image->image), 0u);
    EXPECT_EQ(brightest_channel(bg_image->image), 0u);
}

}  // namespace
