// One algorithm object serving several threads at once gives what serial calls give.
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace halvex::pansharpening::testing {
namespace {

class SharedAlgorithm : public ::testing::TestWithParam<Algorithm> {};

TEST_P(SharedAlgorithm, FourThreadsOnDifferentCubesMatchSerialCalls)
{
    constexpr int threads = 4;
    constexpr int rounds = 5;
    const auto algorithm = make(GetParam(), Interpolation::Linear);
    const auto pan = frozen_item<unsigned short>(48, 36, 1, pattern(60000));
    const auto ratio = ratio_image(48, 36, pattern(20000));
    std::vector<ItemPtr> cubes;
    std::vector<cv::Mat> serial;
    for (int t = 0; t < threads; ++t) {
        cubes.push_back(frozen_item<unsigned short>(24, 18, 3, pattern(1000 + 997 * t)));
        serial.push_back(image_of(algorithm
                                      ->sharp_and_select(wavelength_list(3), "all", cubes.back().get(), pan.get(),
                                                         ratio.get(), 1.0, 2, false, 0.3)
                                      .cube));
    }
    std::vector<std::vector<cv::Mat>> parallel(threads);
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int r = 0; r < rounds; ++r) {
                    const auto result = algorithm->sharp_and_select(wavelength_list(3), "all", cubes[t].get(),
                                                                    pan.get(), ratio.get(), 1.0, 2, false, 0.3);
                    parallel[static_cast<std::size_t>(t)].push_back(image_of(result.cube));
                }
            });
        }
    }
    for (int t = 0; t < threads; ++t) {
        for (const cv::Mat& image : parallel[static_cast<std::size_t>(t)]) {
            EXPECT_EQ(max_difference(image, serial[static_cast<std::size_t>(t)]), 0.0) << "thread " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, SharedAlgorithm,
                         ::testing::Values(Algorithm::Noop, Algorithm::HalvexMacroPixel, Algorithm::HalvexPanRatio,
                                           Algorithm::Alphablend),
                         [](const auto& row) { return algorithm_name(row.param); });

}  // namespace
}  // namespace halvex::pansharpening::testing
