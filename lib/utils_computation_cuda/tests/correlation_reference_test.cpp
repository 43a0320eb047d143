// The spectral-angle labelling of every pair of element types against the host reference, and its fused sums.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/cuda/computation/correlation.hpp>

#include "classification_support.hpp"
#include "correlation_reference.hpp"
#include "cube_math_reference.hpp"
#include "element_pairs.hpp"
#include "gpu_buffers.hpp"

namespace halvex::cuda::computation::testing::correlation_reference_test {
namespace {
constexpr std::uint64_t columns = 8;
constexpr std::uint64_t rows = 6;
constexpr std::uint64_t bands = 12;
constexpr std::uint32_t first_band = 2;
constexpr std::uint32_t last_band = 9;
constexpr float match_label = 200;
constexpr float nomatch_label = 17;
const std::vector<float> spectrum{2.5f, 1, 1.5f, 2, 3, 3.5f, 4, 3, 2.5f, 2, 1.5f, 1};

/// Positive values of T around multiples of the reference, each pixel drifting from its direction by its own amount;
/// the bands outside the window drift far, so reading them would move the angles. Integer types fill much of their
/// range (unsigned 32 bits beyond what a float holds exactly); doubles carry digits a float drops.
template <typename T>
std::vector<T> drifting_cube()
{
    double scale = 1.7;
    if constexpr (std::is_same_v<T, unsigned char>) {
        scale = 40;
    } else if constexpr (std::is_same_v<T, unsigned short>) {
        scale = 10000;
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        scale = 5e8;
    }
    std::vector<T> cube;
    for (std::uint64_t p = 0; p < columns * rows; ++p) {
        const double drift = 0.05 + 0.03 * static_cast<double>(p % 16);
        for (std::uint64_t b = 0; b < bands; ++b) {
            const double wiggle = static_cast<double>((p * 37 + b * 11) % 17) / 17.0 - 0.5;
            const bool inside = b >= first_band && b <= last_band;
            double value = spectrum[b] * scale * (inside ? 1.0 + drift * wiggle : 0.2 + 1.5 * (wiggle + 0.5));
            if constexpr (std::is_integral_v<T>) {
                value = std::round(value);
            } else if constexpr (std::is_same_v<T, double>) {
                value += 1e-9 * static_cast<double>(p + b);
            }
            cube.push_back(static_cast<T>(value));
        }
    }
    return cube;
}

/// A threshold whose angle limit lies in the widest gap between the middle half of `angles`, with the limit as the
/// operation forms it.
std::pair<float, float> threshold_between(std::vector<float> angles)
{
    std::sort(angles.begin(), angles.end());
    std::size_t widest = angles.size() / 4;
    for (std::size_t i = angles.size() / 4; i < angles.size() * 3 / 4; ++i) {
        if (angles[i + 1] - angles[i] > angles[widest + 1] - angles[widest]) {
            widest = i;
        }
    }
    const auto threshold = static_cast<float>(1.0 - (angles[widest] + angles[widest + 1]) / 2.0);
    return {threshold, static_cast<float>(1.0 - static_cast<double>(threshold))};
}

class CorrelationReference : public GpuTest, public ::testing::WithParamInterface<element_pair> {};

TEST_P(CorrelationReference, LabelsEqualTheHostReference)
{
    with_element_pair(GetParam(), [&](auto in_tag, auto out_tag) {
        using T = typename decltype(in_tag)::type;
        using U = typename decltype(out_tag)::type;
        const std::vector<T> cube = drifting_cube<T>();
        const std::vector<float> angles = reference::spectral_angles(cube, bands, spectrum, first_band, last_band);
        const auto [threshold, limit] = threshold_between(angles);
        std::vector<double> expected;
        for (const float angle : angles) {
            // Labels a device's arc cosine could flip are kept out of the fixture.
            ASSERT_GT(std::fabs(angle - limit), 1e-5f) << "angle " << text(angle) << ", limit " << text(limit);
            expected.push_back(reference::label<U>(angle <= limit ? match_label : nomatch_label));
        }
        ASSERT_NE(std::count(expected.begin(), expected.end(), expected.front()),
                  static_cast<std::ptrdiff_t>(expected.size()))
            << "the fixture must give both labels";

        const auto in = make_buffer<T>(columns, rows, bands, cube);
        const auto out = filled_buffer<U>(columns, rows, 1, U{1});
        compute_correlation(in, out, spectrum, CorrelationType::SpectralAngle, match_label, nomatch_label, threshold,
                            first_band, last_band, 0);
        expect_same_values(doubles_of(*out), expected);
    });
}

INSTANTIATE_TEST_SUITE_P(TypePairs, CorrelationReference, ::testing::ValuesIn(all_element_pairs()), element_pair_name);

/// Which of the pixel's two sums adds its products with two roundings.
struct SeparateSum {
    const char* name;
    bool fused_dot;
    bool fused_norm;
};

void PrintTo(const SeparateSum& row, std::ostream* os)
{
    *os << row.name;
}

class CorrelationFusedSums : public GpuTest, public ::testing::WithParamInterface<SeparateSum> {};

TEST_P(CorrelationFusedSums, DecideAnAngleThatSeparateRoundingsWouldMove)
{
    // Near the reference's direction the arc cosine is steep: the last bits of the sums move the angle far more than
    // a device's arc cosine could. Of pixels nudged off that direction, one whose two angles lie apart.
    std::mt19937 random(79);
    std::uniform_real_distribution<float> nudge(-1e-3f, 1e-3f);
    std::vector<float> pixel(bands);
    float fused = 0;
    float separate = 0;
    for (int attempt = 0; attempt < 10000 && std::fabs(fused - separate) <= 4e-5f; ++attempt) {
        for (std::uint64_t b = 0; b < bands; ++b) {
            pixel[b] = spectrum[b] * 3.7f * (1.0f + nudge(random));
        }
        fused = reference::spectral_angles(pixel, bands, spectrum, first_band, last_band).front();
        separate = reference::spectral_angles(pixel, bands, spectrum, first_band, last_band, GetParam().fused_dot,
                                              GetParam().fused_norm)
                       .front();
    }
    ASSERT_GT(std::fabs(fused - separate), 4e-5f) << "no pixel tells the two sums apart";
    const auto threshold = static_cast<float>(1.0 - (static_cast<double>(fused) + separate) / 2.0);
    const auto limit = static_cast<float>(1.0 - static_cast<double>(threshold));
    ASSERT_GT(std::fabs(fused - limit), 1e-5f);
    ASSERT_GT(std::fabs(separate - limit), 1e-5f);

    const auto in = make_buffer<float>(1, 1, bands, pixel);
    const auto out = filled_buffer<float>(1, 1, 1, 1.0f);
    compute_correlation(in, out, spectrum, CorrelationType::SpectralAngle, match_label, nomatch_label, threshold,
                        first_band, last_band, 0);
    EXPECT_EQ(doubles_of(*out), std::vector<double>{fused <= limit ? match_label : nomatch_label})
        << "fused " << text(fused) << ", separate " << text(separate) << ", limit " << text(limit);
}

INSTANTIATE_TEST_SUITE_P(Sums, CorrelationFusedSums,
                         ::testing::Values(SeparateSum{"dot_product", false, true},
                                           SeparateSum{"squared_norm", true, false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::cuda::computation::testing::correlation_reference_test
