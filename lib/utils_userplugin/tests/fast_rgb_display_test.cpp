// The fast RGB display on every route: the GPU clips single values, the CPU scales the whole picture; invalid
// colours, an operand of another size, and the CPU's warning pair once per process and tree.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "view_support.hpp"

namespace fast_rgb_display_test {
namespace {
using halvex::test::cube_of;
using halvex::test::image_document;
using halvex::test::input;

const char* const no_cuda_warning =
    "Cannot execute userplugin 'fast_rgb' with CUDA acceleration, as it is not enabeled or available!";

/// Red from `red_min` to 500 nm, green 600 nm, blue 700 nm; `operand` as the display's child.
std::string fast_rgb(int red_min, bool normalise = false, const std::string& operand = "")
{
    return image_document(input("r0", "wavelength", std::to_string(red_min)) + input("r1", "wavelength", "500") +
                              input("g", "wavelength", "600") + input("b", "wavelength", "700") +
                              input("s", "scalar", "7") + input("n", "scalar", normalise ? "1" : "0"),
                          "<fast_rgb red_min=\"r0\" red_max=\"r1\" green_min=\"g\" green_max=\"g\" blue_min=\"b\" "
                          "blue_max=\"b\" normalization=\"n\">" +
                              operand + "</fast_rgb>");
}

// Colour values x 0.0255: p0 (306, 158.1, 0), p1 (61.2, 102, 232.05).
template <typename T = float>
std::shared_ptr<halvex::data::Cube> cube()
{
    return cube_of<T>(2, 1, 4, {12000, 6200, 0, 0, 2400, 4000, 9100, 0}, {500, 600, 700, 800});
}

TEST(FastRgbDisplay, GpuClipsSingleValuesCpuScalesThePictureDown)
{
    const auto bytes = halvex::test::image_of(fast_rgb(500), *cube());
    if (halvex::test::gpu_route()) {
        EXPECT_EQ(bytes, (std::vector<unsigned char>{255, 158, 0, 61, 102, 232}));
    } else {
        // Everything times 255 / 306, rounded: the brightest value becomes 255.
        EXPECT_EQ(bytes, (std::vector<unsigned char>{255, 132, 0, 51, 85, 193}));
    }
}

TEST(FastRgbDisplay, RedMinAboveRedMaxLeavesRedOutSilently)
{
    const halvex::test::scoped_recording_sink sink;
    const auto bytes = halvex::test::image_of(fast_rgb(600), *cube());
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_NE(bytes[1], 0);
    for (const auto& warning : halvex::test::plugin_warnings(sink)) {
        EXPECT_EQ(warning.find("Invalid"), std::string::npos) << warning;
    }
}

TEST(FastRgbDisplay, OperandOfAnotherSizeThanTheCubeIsRefused)
{
    EXPECT_THROW((void)halvex::test::image_of(fast_rgb(500, false, "<variable ref=\"s\"/>"), *cube()),
                 halvex::common::exception_invalid_argument);
}

TEST(FastRgbDisplay, CpuWarningsComeOncePerProcessAndTree)
{
    if (halvex::test::gpu_route()) {
        GTEST_SKIP() << "the GPU route has no fallback";
    }
    // Only this test evaluates the tree of unsigned 32-bit cubes.
    const auto trees = halvex::test::trees_of(fast_rgb(500, true));
    const halvex::test::scoped_recording_sink sink;
    (void)trees->evaluate(cube<unsigned int>().get());
    const auto records = trees->evaluate(cube<unsigned int>().get());
    EXPECT_EQ(halvex::test::warnings_reading(sink, no_cuda_warning), 1U);
    EXPECT_EQ(halvex::test::warnings_reading(sink, "Using fallback CPU mode..."), 1U);
    // Normalised on the CPU: the brightest colour value is 255.
    ASSERT_EQ(records.size(), 1U);
    const auto bytes = halvex::test::bytes_of(records.front());
    EXPECT_EQ(*std::max_element(bytes.begin(), bytes.end()), 255);
}
}  // namespace
}  // namespace fast_rgb_display_test
