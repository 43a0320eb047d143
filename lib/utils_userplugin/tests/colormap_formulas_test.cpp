// The colour maps on the CPU at their anchor points, with NaN and infinite values, the two-colour mapping, and the
// same bytes as the GPU colour-map operation where the GPU is in use.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/cuda/computation/colormap.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory_factory.hpp>

#include "colormap_formulas.hpp"
#include "colormaps.hpp"

namespace colormap_formulas_test {
namespace {
using halvex::cuda::computation::ColorMapType;
using halvex::userplugin::colormap_colour;
using halvex::userplugin::rgb8;

// Given to each map as a value, since NaN has no place on a scale: most rows expect the colour of
// the low end, but gray_inverted expects black although its low end is white.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A value in the units of the case's min and max, not yet scaled to 0 .. 1, with the colour it
// must give.
struct Anchor {
    float x;
    rgb8 expected;
};

// One map over one range. The CPU functions take the range's width while the GPU call takes its
// maximum, so the tests pass max - min to the former and max to the latter.
struct MapCase {
    const char* name;
    ColorMapType type;
    float min;
    float max;
    std::vector<Anchor> anchors;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MapCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const MapCase& c, std::ostream* os)
{
    *os << c.name;
}

// Channels are cut down to whole bytes, not rounded: 0.5 * 255 = 127.5 gives 127. In hot, red
// climbs until 0.375, so 0.25 gives 255 * 0.25 / 0.375 = 170; green then climbs until 0.75 and
// blue over the last quarter, so 0.8125 gives 63. Values beyond the range take the colour of its
// nearer end. With min and max both 3 the width is 0: 4 gets the top colour, 2 the bottom one, and
// 3 the colour of NaN. Over -1 .. 1 the value 0 is the midpoint and matches 0.5 over 0 .. 1.
const MapCase map_cases[] = {
    {"gray",
     ColorMapType::gray,
     0,
     1,
     {{0, {0, 0, 0}},
      {0.5f, {127, 127, 127}},
      {1, {255, 255, 255}},
      {2, {255, 255, 255}},
      {nan, {0, 0, 0}},
      {inf, {255, 255, 255}},
      {-inf, {0, 0, 0}}}},
    {"gray_of_an_empty_range", ColorMapType::gray, 3, 3, {{4, {255, 255, 255}}, {2, {0, 0, 0}}, {3, {0, 0, 0}}}},
    {"gray_inverted",
     ColorMapType::gray_inverted,
     0,
     1,
     {{0, {255, 255, 255}},
      {1, {0, 0, 0}},
      {-1, {255, 255, 255}},
      {nan, {0, 0, 0}},
      {inf, {0, 0, 0}},
      {-inf, {255, 255, 255}}}},
    {"hot",
     ColorMapType::hot,
     0,
     1,
     {{0.25f, {170, 0, 0}},
      {0.375f, {255, 0, 0}},
      {0.5625f, {255, 127, 0}},
      {0.75f, {255, 255, 0}},
      {0.8125f, {255, 255, 63}},
      {1, {255, 255, 255}},
      {nan, {0, 0, 0}},
      {inf, {255, 255, 255}},
      {-inf, {0, 0, 0}}}},
    {"red_yellow",
     ColorMapType::red_yellow,
     0,
     1,
     {{0, {255, 0, 0}}, {1, {255, 255, 0}}, {3, {255, 255, 0}}, {nan, {255, 0, 0}}, {-inf, {255, 0, 0}}}},
    {"jet",
     ColorMapType::jet,
     0,
     1,
     {{0, {127, 255, 127}},
      {0.25f, {255, 255, 0}},
      {0.5f, {255, 127, 0}},
      {0.75f, {255, 0, 0}},
      {1, {127, 0, 0}},
      {nan, {127, 255, 127}},
      {inf, {127, 0, 0}},
      {-inf, {127, 255, 127}}}},
    {"hsv",
     ColorMapType::hsv,
     0,
     1,
     {{0, {255, 0, 0}},
      {0.25f, {127, 255, 0}},
      {0.5f, {0, 255, 255}},
      {0.75f, {127, 0, 255}},
      {1, {255, 0, 0}},
      {nan, {255, 0, 0}},
      {inf, {255, 0, 0}},
      {-inf, {255, 0, 0}}}},
    {"ndvi",
     ColorMapType::ndvi,
     0,
     1,
     {{0, {0, 0, 0}},
      {0.5f, {105, 0, 0}},
      {0.6f, {255, 10, 0}},
      {0.75f, {255, 255, 0}},
      {1, {0, 105, 0}},
      {2, {0, 105, 0}},
      {nan, {0, 0, 0}},
      {inf, {0, 105, 0}},
      {-inf, {0, 0, 0}}}},
    {"ndvi_over_minus_one_to_one", ColorMapType::ndvi, -1, 1, {{0, {105, 0, 0}}, {0.5f, {255, 255, 0}}}},
};

class ColormapFormulas : public ::testing::TestWithParam<MapCase> {};

TEST_P(ColormapFormulas, AnchorPoints)
{
    const MapCase& c = GetParam();
    for (const Anchor& a : c.anchors) {
        const rgb8 got = colormap_colour(c.type, a.x, c.min, c.max - c.min);
        // The int conversions make the message show numbers; a channel of a character type would
        // be streamed as a character.
        EXPECT_EQ(got, a.expected) << "x = " << a.x << " gives (" << int{got.r} << ", " << int{got.g} << ", "
                                   << int{got.b} << ")";
    }
}

TEST_P(ColormapFormulas, GpuGivesTheSameBytes)
{
    if (!halvex::common::cudaUse(false)) {
        GTEST_SKIP() << "host route: no device";
    }
    const MapCase& c = GetParam();
    const auto pixels = c.anchors.size();
    halvex::data::MemoryFactory::FactoryArgs args;
    // The input is filled and the output read through plain host pointers below, while the GPU
    // operation works on the same two objects.
    args.type = halvex::data::CudaOptimized;
    const auto in = halvex::data::GenericData<float>::create(1, pixels, 1, args);
    const auto out = halvex::data::GenericData<unsigned char>::create(1, pixels, 3, args);
    auto* values = static_cast<float*>(in->memory()->get_mutable());
    for (std::size_t i = 0; i < pixels; ++i) {
        values[i] = c.anchors[i].x;
    }
    // Has to run before the output's bytes are read. The input values are read again afterwards to
    // compute the CPU's bytes, so both routes start from the same floats.
    halvex::cuda::computation::apply_colormap(in, out, c.min, c.max, c.type);
    std::vector<unsigned char> expected(3 * pixels);
    // Two-colour mapping is off here, so the threshold of 0 at the end plays no part.
    halvex::userplugin::colormap_image(c.type, values, expected.data(), pixels, c.min, c.max - c.min, false, 0);
    const auto* gpu = static_cast<const unsigned char*>(out->memory()->get_const());
    EXPECT_EQ(std::vector<unsigned char>(gpu, gpu + 3 * pixels), expected);
}

INSTANTIATE_TEST_SUITE_P(Maps, ColormapFormulas, ::testing::ValuesIn(map_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ColormapDiscretize, GreenFromTheThresholdOnRedForHsvAndRedYellow)
{
    // A maximum of 0.8 splits at 0: every value from 0 on, and NaN, is green.
    const auto gray = halvex::userplugin::make_colormap<unsigned char, float>("gray", 0.0f, 0.8f, true);
    // The expected bytes hold only for a split at 0, so the test stops here if the map derives
    // another one.
    ASSERT_EQ(gray->discrete_threshold(), 0.0f);
    // A value on the split, one below it, one far above the maximum of 0.8, and NaN.
    const float in[] = {0.0f, -0.5f, 200.0f, nan};
    struct Expected {
        ColorMapType type;
        std::vector<unsigned char> bytes;
    };
    // Three bytes per pixel for the four inputs. From the split on, gray and ndvi give pure green
    // and below it black. Hsv and red_yellow keep red at 255 throughout, so their green pixels are
    // 255, 255, 0 and the others 255, 0, 0.
    const Expected table[] = {
        {ColorMapType::gray, {0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0}},
        {ColorMapType::ndvi, {0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0}},
        {ColorMapType::hsv, {255, 255, 0, 255, 0, 0, 255, 255, 0, 255, 255, 0}},
        {ColorMapType::red_yellow, {255, 255, 0, 255, 0, 0, 255, 255, 0, 255, 255, 0}},
    };
    for (const auto& row : table) {
        // Filled with 7, which no expected byte equals, so a byte the mapping leaves unwritten
        // shows up as a difference.
        std::vector<unsigned char> rgb(12, 7);
        // The threshold of the gray map serves all four types, as the value range is the same for
        // each.
        halvex::userplugin::colormap_image(row.type, in, rgb.data(), 4, 0.0f, 0.8f, true, gray->discrete_threshold());
        EXPECT_EQ(rgb, row.bytes) << "map " << static_cast<int>(row.type);
    }
}
}  // namespace
}  // namespace colormap_formulas_test
