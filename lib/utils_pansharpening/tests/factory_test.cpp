// The factory: which class each algorithm number makes, and the refusals of unknown numbers.
#include <cstdint>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include <halvex/pansharpening/alphablend.hpp>
#include <halvex/pansharpening/halvex_macro_pixel.hpp>
#include <halvex/pansharpening/halvex_pan_ratio.hpp>
#include <halvex/pansharpening/noop.hpp>

#include "fixtures.hpp"

namespace halvex::pansharpening::testing {
namespace {

class FactoryGenerates : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(FactoryGenerates, TheNumberedClassOrARefusal)
{
    const auto [algorithm, interpolation] = GetParam();
    const auto generate = [&] {
        return PanSharpeningAlgorithmFactory::generate(static_cast<Algorithm>(algorithm),
                                                       static_cast<Interpolation>(interpolation));
    };
    if (interpolation > 3) {
        // Tested before the algorithm, whatever the algorithm.
        expect_refusal<common::exception_invalid_argument>(generate, "Unkown interpolation type.");
        return;
    }
    if (algorithm > 3) {
        expect_refusal<common::exception_invalid_argument>(generate, "Unkown algorithm.");
        return;
    }
    const auto made = generate();
    ASSERT_NE(made, nullptr);
    const IPanSharpeningAlgorithm* raw = made.get();
    const bool expected_class[] = {
        dynamic_cast<const Noop*>(raw) != nullptr, dynamic_cast<const HalvexMacroPixel*>(raw) != nullptr,
        dynamic_cast<const HalvexPanRatio*>(raw) != nullptr, dynamic_cast<const Alphablend*>(raw) != nullptr};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(expected_class[i], i == algorithm) << "class " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(AlgorithmByInterpolation, FactoryGenerates,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Range(0, 6)), [](const auto& row) {
                             return "algorithm" + std::to_string(std::get<0>(row.param)) + "_interpolation" +
                                    std::to_string(std::get<1>(row.param));
                         });

}  // namespace
}  // namespace halvex::pansharpening::testing
