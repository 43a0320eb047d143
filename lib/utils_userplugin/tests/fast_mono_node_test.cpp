// The fast mono node on every route: window means in reflectance units, invalid windows, the two normalisations
// and the window looked up again for a cube of another format.
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "view_support.hpp"

namespace fast_mono_node_test {
namespace {
using halvex::test::cube_of;
using halvex::test::data_document;
using halvex::test::input;

const char* const invalid_warning = "Invalid wavelength selection for plugin Mono!";

std::string mono(int from_nm, int to_nm, bool normalize)
{
    return data_document(input("lo", "wavelength", std::to_string(from_nm)) +
                             input("hi", "wavelength", std::to_string(to_nm)) +
                             input("n", "scalar", normalize ? "1" : "0"),
                         "<fastmono wl_min=\"lo\" wl_max=\"hi\" normalize=\"n\"/>");
}

// Two pixels of four bands, 500 to 800 nm; every value averages to 6375.
std::shared_ptr<halvex::data::Cube> cube(std::vector<float> values = {10000, 10000, 12000, 0, 5000, 2000, 0, 12000})
{
    return cube_of<float>(2, 1, 4, values, {500, 600, 700, 800});
}

struct MonoCase {
    const char* name;
    int from_nm;
    int to_nm;
    std::vector<float> expected;
    bool invalid;
};

void PrintTo(const MonoCase& c, std::ostream* os)
{
    *os << c.name;
}

class FastMonoNode : public ::testing::TestWithParam<MonoCase> {};

TEST_P(FastMonoNode, WindowMeanTimesReflectanceScale)
{
    const MonoCase& c = GetParam();
    const halvex::test::scoped_recording_sink sink;
    const auto got = halvex::test::data_of(mono(c.from_nm, c.to_nm, false), *cube());
    ASSERT_EQ(got.size(), 2U);
    EXPECT_FLOAT_EQ(got[0], c.expected[0]);
    EXPECT_FLOAT_EQ(got[1], c.expected[1]);
    EXPECT_EQ(halvex::test::warnings_reading(sink, invalid_warning), c.invalid ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FastMonoNode,
    ::testing::Values(MonoCase{"one_band_times_0_0255", 600, 600, {255.0F, 51.0F}, false},
                      MonoCase{"not_clamped", 700, 700, {306.0F, 0.0F}, false},
                      MonoCase{"two_bands", 500, 600, {255.0F, 89.25F}, false},
                      MonoCase{"end_past_the_spectrum_takes_the_last_band", 600, 1000, {187.0F, 119.0F}, false},
                      MonoCase{"inverted", 700, 600, {0.0F, 0.0F}, true},
                      MonoCase{"both_ends_far_from_every_band", 100, 200, {0.0F, 0.0F}, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FastMonoNormalisation, GpuDividesByTheCubeMeanCpuSetsTheImageMean)
{
    const auto got = halvex::test::data_of(mono(500, 500, true), *cube());
    ASSERT_EQ(got.size(), 2U);
    if (halvex::test::gpu_route()) {
        // 127.5 / 6375 per unit of the window mean.
        EXPECT_FLOAT_EQ(got[0], 200.0F);
        EXPECT_FLOAT_EQ(got[1], 100.0F);
    } else {
        EXPECT_FLOAT_EQ((got[0] + got[1]) / 2, 127.5F);
        EXPECT_FLOAT_EQ(got[0], 2 * got[1]);
    }
}

TEST(FastMonoNormalisation, AllZeroCubeGivesNotANumber)
{
    const auto got = halvex::test::data_of(mono(500, 800, true), *cube(std::vector<float>(8, 0.0F)));
    ASSERT_EQ(got.size(), 2U);
    EXPECT_TRUE(std::isnan(got[0]) && std::isnan(got[1]));
}

TEST(FastMonoWindow, InvalidWindowWarnsAtEveryEvaluation)
{
    const auto trees = halvex::test::trees_of(mono(700, 600, false));
    const halvex::test::scoped_recording_sink sink;
    (void)trees->evaluate(cube().get());
    const auto second = trees->evaluate(cube().get());
    EXPECT_EQ(halvex::test::only_record(second), (std::vector<float>{0, 0}));
    EXPECT_EQ(halvex::test::warnings_reading(sink, invalid_warning), 2U);
}

TEST(FastMonoWindow, IsLookedUpAgainForACubeOfAnotherFormat)
{
    // 700 to 800 nm are bands 2 and 3 of the first cube and bands 0 and 1 of the second, which has only two.
    const auto trees = halvex::test::trees_of(mono(700, 800, false));
    EXPECT_EQ(halvex::test::only_record(trees->evaluate(cube().get())), (std::vector<float>{153.0F, 153.0F}));
    const auto narrow = cube_of<float>(2, 1, 2, {2000, 2000, 4000, 6000}, {700, 800});
    EXPECT_EQ(halvex::test::only_record(trees->evaluate(narrow.get())), (std::vector<float>{51.0F, 127.5F}));
}
}  // namespace
}  // namespace fast_mono_node_test
