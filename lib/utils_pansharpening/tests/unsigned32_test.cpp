// Unsigned 32-bit cubes: resampled where OpenCV can, refused clearly where the result could not be handed out.
#include <cstdint>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fixtures.hpp"

namespace halvex::pansharpening::testing {
namespace {

// Runs 32-bit unsigned cubes through four algorithms and checks whether each combination resamples
// or throws. A row gives the interpolation, whether a PAN channel is added and whether refusal is
// expected; Alphablend is refused in each row whatever that last flag says. The accepted
// combinations use inputs that make every weight 1, so one cv::resize serves as the expected
// result for all of them. A separate test shows that cubic is accepted when the output stays on
// the cube's grid.
struct U32Case {
    const char* name;
    Interpolation interpolation;
    bool add_pan;
    bool refused;
};

class Unsigned32 : public ::testing::TestWithParam<std::tuple<Algorithm, U32Case>> {};

TEST_P(Unsigned32, ResamplesOrRefusesBeforeAnyOutput)
{
    const auto [algorithm, row] = GetParam();
    // Values far above 16 bits but below 2^24, so single-precision weights of 1 keep them exact.
    const auto cube = frozen_item<unsigned int>(4, 3, 3,
                                                [](int x, int y, int c) { return 9000000.0 + x * 70001 + y * 3 + c; });
    // A zero pan makes the macro-pixel weight 1 and a ratio of 10000 makes the pan-ratio weight 1,
    // so the three accepted algorithms share one expected image.
    const auto pan = frozen_item<unsigned char>(8, 6, 1, constant(0));
    const auto ratio = ratio_image(8, 6, constant(10000));
    // The call is wrapped so that it can run inside the refusal check or directly. The structured
    // bindings are copied by name because C++17 does not let a lambda capture them implicitly.
    const auto call = [&, algorithm = algorithm, row = row] {
        return make(algorithm, row.interpolation)
            ->sharp_and_select(wavelength_list(3), "all", cube.get(), pan.get(), ratio.get(), 1.0, 1, row.add_pan, 0.0);
    };
    // This must be tested before the general refusal below: the PAN row is also marked refused,
    // but Alphablend throws a different exception type for it.
    if (algorithm == Algorithm::Alphablend && row.add_pan) {
        // The blend's own refusal of a PAN channel comes first.
        expect_refusal<common::exception_invalid_argument>(
            call, "Cannot use Alphablend pansharpening mode with adding PAN image to cube!");
        return;
    }
    if (row.refused || algorithm == Algorithm::Alphablend) {
        expect_refusal<common::exception_cast_error>(call, "Unsuppoted bit depth.");
        return;
    }
    const auto result = call();
    ASSERT_NE(result.cube, nullptr);
    // Rows with cubic, Lanczos or a PAN channel have returned by now, so nearest and linear are
    // the two cases left.
    const int code = row.interpolation == Interpolation::Nearest ? cv::INTER_NEAREST : cv::INTER_LINEAR_EXACT;
    cv::Mat expected;
    cv::resize(cube->to_mat_const(), expected, cv::Size(8, 6), 0, 0, code);
    // The largest input is 9000000 + 3 * 70001 + 2 * 3 + 2 = 9210011, below 2^24 = 16777216, so
    // float arithmetic holds it exactly and no tolerance is needed.
    EXPECT_EQ(max_difference(image_of(result.cube), expected), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Unsigned32,
    ::testing::Combine(::testing::Values(Algorithm::Noop, Algorithm::HalvexMacroPixel, Algorithm::HalvexPanRatio,
                                         Algorithm::Alphablend),
                       ::testing::Values(U32Case{"nearest", Interpolation::Nearest, false, false},
                                         U32Case{"linear", Interpolation::Linear, false, false},
                                         U32Case{"cubic", Interpolation::Cubic, false, true},
                                         U32Case{"lanczos", Interpolation::Lanczos, false, true},
                                         U32Case{"pan_channel", Interpolation::Nearest, true, true})),
    [](const auto& row) { return algorithm_name(std::get<0>(row.param)) + "_" + std::get<1>(row.param).name; });

// At scale 0 the output keeps the cube's 4 x 3 grid although the pan is 8 x 6. Cubic, refused
// above when the grid changes, has nothing to resample here and the values come through unchanged.
TEST(Unsigned32OwnGrid, CubicOnTheCubesOwnGridIsNoResampling)
{
    const auto cube = frozen_item<unsigned int>(4, 3, 3, pattern(100000));
    const auto pan = frozen_item<unsigned char>(8, 6, 1, constant(0));
    const auto result = make(Algorithm::HalvexMacroPixel, Interpolation::Cubic)
                            ->sharp_and_select(wavelength_list(3), "all", cube.get(), pan.get(), nullptr, 0.0, 1, false,
                                               0.0);
    ASSERT_NE(result.cube, nullptr);
    EXPECT_EQ(max_difference(image_of(result.cube), cube->to_mat_const()), 0.0);
}

}  // namespace
}  // namespace halvex::pansharpening::testing
