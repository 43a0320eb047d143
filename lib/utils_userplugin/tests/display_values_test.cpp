// The gray and labeled displays on every route: exact bytes, the two-colour mapping of the CPU, NaN labels and
// the refusals of images that do not fit the picture.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "view_support.hpp"

namespace display_values_test {
namespace {
using halvex::test::cube_of;
using halvex::test::image_document;
using halvex::test::input;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

const std::string band = input("w", "wavelength", "500") + input("s", "scalar", "7");

std::shared_ptr<halvex::data::Cube> column(const std::vector<float>& values)
{
    return cube_of<float>(values.size(), 1, 1, values, {500});
}

TEST(GrayDisplay, JetOverTheBandGivesTheSameBytesOnEveryRoute)
{
    const auto bytes = halvex::test::image_of(
        image_document(band, "<gray colormap=\"jet\" min=\"0\" max=\"1\"><variable ref=\"w\"/></gray>"),
        *column({0.0F, 0.25F, 0.5F, 0.75F, 1.0F, nan}));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{127, 255, 127, 255, 255, 0, 255, 127, 0, 255, 0, 0, 127, 0, 0, 127,
                                                 255, 127}));
}

TEST(GrayDisplay, TwoColoursOnlyOnTheCpu)
{
    // A maximum of 0.8 splits at 0: the CPU shows every value from 0 on yellow (hsv); the GPU has no two-colour
    // mapping and shows the continuous map.
    const auto bytes = halvex::test::image_of(
        image_document(band, "<gray colormap=\"hsv\" max=\"0.8\" discretize=\"true\"><variable ref=\"w\"/></gray>"),
        *column({0.0F, 0.4F, -1.0F}));
    if (halvex::test::gpu_route()) {
        EXPECT_EQ(bytes, (std::vector<unsigned char>{255, 0, 0, 0, 255, 255, 255, 0, 0}));
    } else {
        EXPECT_EQ(bytes, (std::vector<unsigned char>{255, 255, 0, 255, 255, 0, 255, 0, 0}));
    }
}

TEST(GrayDisplay, SingleValueOnALargerCubeIsAMismatch)
{
    const auto cube = cube_of<float>(2, 2, 1, {1, 2, 3, 4}, {500});
    const std::string document = image_document(band, "<gray colormap=\"gray\"><variable ref=\"s\"/></gray>");
    const halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(halvex::test::refusal_of([&] { (void)halvex::test::image_of(document, *cube); }),
              "Input / output mismatch.");
    // With the GPU in use its refusal comes first, logged with the map's name, and the CPU then refuses.
    EXPECT_EQ(
        halvex::test::warnings_reading(sink, "Userplugin colormap 'gray' failed to run on GPU, using CPU fallback!"),
        halvex::test::gpu_route() ? 1U : 0U);
}

TEST(LabeledDisplay, PaintsLabelsByTheirLowEightBitsAndNanBlack)
{
    const std::string document = image_document(
        band, "<labeled><variable ref=\"w\"/><assign channel=\"1\" color=\"#FF0000\"/>"
              "<assign channel=\"2\" color=\"#00FF00\"/><assign channel=\"0\" color=\"#0000FF\"/>"
              "</labeled>");
    // 1.99 is label 1; 258 and 2.5 are label 2; -0.5 is label 0; -1 is 255 and 3 has no colour; NaN has no label.
    const auto bytes = halvex::test::image_of(document, *column({1.99F, 258.0F, 2.5F, -0.5F, -1.0F, 3.0F, nan}));
    EXPECT_EQ(bytes,
              (std::vector<unsigned char>{255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(LabeledDisplay, SingleValueOnALargerCubeIsAResolutionMismatch)
{
    const auto cube = cube_of<float>(2, 1, 1, {1, 2}, {500});
    const std::string document = image_document(band, "<labeled><variable ref=\"s\"/></labeled>");
    EXPECT_EQ(halvex::test::refusal_of([&] { (void)halvex::test::image_of(document, *cube); }),
              "Input / output resolution mismatch.");
}
}  // namespace
}  // namespace display_values_test
