// The sample plug-ins' pictures, byte for byte on every route, and the RGB display's clamps and refusals.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/test/build_paths.hpp>

#include "view_support.hpp"

namespace sample_displays_test {
namespace {
using halvex::test::cube_of;
using halvex::test::image_document;
using halvex::test::input;

std::string sample(const std::string& name)
{
    std::ifstream in(halvex::test::userplugin_samples() / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Grey bytes of the values: each value three times.
std::vector<unsigned char> grey(const std::vector<unsigned char>& values)
{
    std::vector<unsigned char> bytes;
    for (unsigned char v : values) {
        bytes.insert(bytes.end(), {v, v, v});
    }
    return bytes;
}

/// The tiny cube's values with the sensor bits `bit_depth`.
std::shared_ptr<halvex::data::Cube> tiny_cube(std::uint16_t bit_depth)
{
    const auto cube = halvex::test::tiny_cube();
    return std::make_shared<halvex::data::Cube>(cube->data(), cube->wavelengths_nm(), cube->capture_mode(), bit_depth);
}

TEST(SampleDisplays, FallbackDrawsTheMedianOverTheSensorRange)
{
    // Medians 1000, 2000, 500, 1000 over 2^bits - 1, shown from 0 to 0.8.
    const std::string fallback = halvex::test::fixture_document("fallback.xml");
    EXPECT_EQ(halvex::test::image_of(fallback, *tiny_cube(16)), grey({4, 9, 2, 4}));
    EXPECT_EQ(halvex::test::image_of(fallback, *tiny_cube(12)), grey({77, 155, 38, 77}));
}

TEST(SampleDisplays, NdviColoursTheIndex)
{
    // Indices 0.5, 0, -0.78 and 0.5.
    EXPECT_EQ(halvex::test::image_of(sample("ndvi.xml"), *tiny_cube(16)),
              (std::vector<unsigned char>{255, 255, 0, 105, 0, 0, 23, 0, 0, 255, 255, 0}));
}

TEST(SampleDisplays, TrueColourScalesTheSensorRangeToBytes)
{
    // Values of 0.5, 0.1 and 0.3 of the 16-bit range (reflectances 5000, 1000 and 3000 of 10000) in every band.
    std::vector<unsigned short> values;
    for (unsigned short v : {32768, 6554, 19661}) {
        values.insert(values.end(), 7, v);
    }
    const auto cube = cube_of<unsigned short>(3, 1, 7, values, {400, 450, 500, 550, 600, 650, 700});
    EXPECT_EQ(halvex::test::image_of(sample("true_colour.xml"), *cube), grey({127, 25, 76}));
}

TEST(RgbDisplay, ClampsAndTruncatesEveryChannel)
{
    const std::string document = image_document(
        input("w", "wavelength", "500") + input("s", "scalar", "127.9"),
        "<R><variable ref=\"w\"/></R><G><variable ref=\"s\"/></G><B><variable ref=\"w\"/></B>");
    // A single value is no image of the picture's size: the CPU merge refuses it, after the GPU merge did.
    EXPECT_EQ(halvex::test::refusal_of([&] {
                  (void)halvex::test::image_of(document, *cube_of<float>(2, 1, 1, {1, 2}, {500}));
              }),
              "Input / output mismatch.");
    const std::string channels = image_document(
        input("w", "wavelength", "500") + input("v", "wavelength", "600"),
        "<R><variable ref=\"w\"/></R><G><variable ref=\"v\"/></G><B><variable ref=\"w\"/></B>");
    const auto cube = cube_of<float>(5, 1, 2, {-3, 0, 0, 127.9F, 127.9F, 255, 255, 300, 300, -1}, {500, 600});
    EXPECT_EQ(halvex::test::image_of(channels, *cube),
              (std::vector<unsigned char>{0, 0, 0, 0, 127, 0, 127, 255, 127, 255, 255, 255, 255, 0, 255}));
}

TEST(RgbDisplay, ThrowingChannelReachesTheCaller)
{
    const std::string document = image_document(
        input("w", "wavelength", "500") + input("ref", "spectrum", "") + input("t", "scalar", "0.9"),
        "<R><variable ref=\"w\"/></R><G><correlation method=\"pearson\" spectrum_ref=\"ref\" threshold_ref=\"t\" "
        "match_label=\"1\" nomatch_label=\"0\"/></G><B><variable ref=\"w\"/></B>");
    EXPECT_THROW((void)halvex::test::image_of(document, *cube_of<float>(2, 1, 1, {1, 2}, {500})),
                 halvex::common::exception_invalid_argument);
}

}  // namespace
}  // namespace sample_displays_test
