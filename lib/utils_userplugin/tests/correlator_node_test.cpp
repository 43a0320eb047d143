// The correlator on every route: classification with the clean-up of small regions (both label orders), the
// spectral angle to the bit and the Pearson and Euclidean measures on the CPU, the inverted window and the refusals of
// inputs it would read past.
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "spectral_correlation.hpp"
#include "view_support.hpp"

namespace correlator_node_test {
namespace {
using halvex::test::cube_of;
using halvex::test::data_document;
using halvex::test::image_document;
using halvex::test::input;

const std::vector<std::uint32_t> wavelengths = {450, 500, 550, 600, 650, 700, 750, 800};
const std::vector<float> reference = {100, 200, 300, 400, 500, 600, 700, 800};

std::string inputs(const std::string& spectrum = "100;200;300;400;500;600;700;800", int from_nm = 450, int to_nm = 800)
{
    return input("ref", "spectrum", spectrum) + input("t", "scalar", "0.9") + input("size", "scalar", "3") +
           input("lo", "wavelength", std::to_string(from_nm)) + input("hi", "wavelength", std::to_string(to_nm));
}

std::string correlation(const std::string& method, int match, int nomatch, bool clean_up)
{
    return "<correlation method=\"" + method + "\" spectrum_ref=\"ref\" threshold_ref=\"t\" match_label=\"" +
           std::to_string(match) + "\" nomatch_label=\"" + std::to_string(nomatch) +
           "\" ref_min=\"lo\" ref_max=\"hi\"" + (clean_up ? " min_result_size=\"size\"" : "") + "/>";
}

/// Pixels of `spectra`, one after the other in a row.
std::shared_ptr<halvex::data::Cube> row_of(const std::vector<std::vector<float>>& spectra,
                                           std::vector<std::uint32_t> nm = wavelengths)
{
    std::vector<float> values;
    for (const auto& spectrum : spectra) {
        values.insert(values.end(), spectrum.begin(), spectrum.end());
    }
    return cube_of<float>(spectra.size(), 1, spectra.front().size(), values, std::move(nm));
}

std::vector<float> times(float factor)
{
    std::vector<float> scaled = reference;
    for (auto& v : scaled) {
        v *= factor;
    }
    return scaled;
}

constexpr std::uint64_t columns = 12;
constexpr std::uint64_t rows = 10;

bool in_large_block(std::uint64_t x, std::uint64_t y)
{
    return x >= 1 && x <= 4 && y >= 1 && y <= 4;
}

bool in_small_block(std::uint64_t x, std::uint64_t y)
{
    return x >= 8 && x <= 9 && y >= 6 && y <= 7;
}

// A flat background with a 4 x 4 block of twice the reference and a 2 x 2 block of three times it.
std::shared_ptr<halvex::data::Cube> scene()
{
    std::vector<float> values;
    for (std::uint64_t y = 0; y < rows; ++y) {
        for (std::uint64_t x = 0; x < columns; ++x) {
            const std::vector<float> spectrum = in_large_block(x, y)   ? times(2)
                                                : in_small_block(x, y) ? times(3)
                                                                       : std::vector<float>(8, 500);
            values.insert(values.end(), spectrum.begin(), spectrum.end());
        }
    }
    return cube_of<float>(columns, rows, 8, values, wavelengths);
}

struct LabelOrder {
    const char* name;
    int match;
    int nomatch;
};

void PrintTo(const LabelOrder& order, std::ostream* os)
{
    *os << order.name;
}

class Classification : public ::testing::TestWithParam<LabelOrder> {};

TEST_P(Classification, SmallMatchRegionsGoLargeOnesStay)
{
    const LabelOrder& order = GetParam();
    const std::string document = image_document(
        inputs(), "<labeled>" + correlation("spectral_angle", order.match, order.nomatch, true) + "<assign channel=\"" +
                      std::to_string(order.match) + "\" color=\"#00FF00\"/><assign channel=\"" +
                      std::to_string(order.nomatch) + "\" color=\"#800080\"/></labeled>");
    std::vector<unsigned char> expected;
    for (std::uint64_t y = 0; y < rows; ++y) {
        for (std::uint64_t x = 0; x < columns; ++x) {
            const bool green = in_large_block(x, y);
            expected.insert(expected.end(),
                            {static_cast<unsigned char>(green ? 0 : 128), static_cast<unsigned char>(green ? 255 : 0),
                             static_cast<unsigned char>(green ? 0 : 128)});
        }
    }
    EXPECT_EQ(halvex::test::image_of(document, *scene()), expected);
}

INSTANTIATE_TEST_SUITE_P(LabelOrders, Classification,
                         ::testing::Values(LabelOrder{"match_above_nomatch_opens", 1, 0},
                                           LabelOrder{"match_below_nomatch_closes", 1, 2}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CorrelatorMeasures, PearsonMatchesAtMostTheBound)
{
    // Identical spectra have a coefficient of 1, above (0.9 + 1) / 2; opposed ones -1; a constant one divides by 0.
    std::vector<float> opposed = reference;
    for (auto& v : opposed) {
        v = 900 - v;
    }
    const auto labels = halvex::test::data_of(data_document(inputs(), correlation("pearson", 1, 0, false)),
                                              *row_of({reference, opposed, std::vector<float>(8, 5)}));
    EXPECT_EQ(labels, (std::vector<float>{0, 1, 0}));
}

TEST(CorrelatorMeasures, EuclideanMatchesMultiplesOfTheReference)
{
    std::vector<float> reversed(reference.rbegin(), reference.rend());
    const auto labels = halvex::test::data_of(data_document(inputs(), correlation("euclidean", 1, 0, false)),
                                              *row_of({times(2), std::vector<float>(8, 5), reversed}));
    EXPECT_EQ(labels, (std::vector<float>{1, 0, 0}));
}

TEST(CorrelatorMeasures, SpectralAngleMatchesPositiveMultiplesExactly)
{
    // With this reference the cosine of the reference with itself rounds to just past 1 in single precision; taken
    // as 1, it matches, as every positive multiple does.
    const std::vector<float> rounding = {400.4F, 358.0F, 484.2F, 401.4F, 156.8F, 46.5F, 346.2F, 259.1F};
    std::vector<std::vector<float>> spectra;
    for (float factor : {1.0F, 2.0F, 3.0F, 0.3F, 123.4F}) {
        spectra.push_back(rounding);
        for (auto& v : spectra.back()) {
            v *= factor;
        }
    }
    const auto labels = halvex::test::data_of(data_document(inputs("400.4;358;484.2;401.4;156.8;46.5;346.2;259.1"),
                                                            correlation("spectral_angle", 1, 0, false)),
                                              *row_of(spectra));
    EXPECT_EQ(labels, std::vector<float>(spectra.size(), 1));
}

/// The reference divided by its mean (summed in double) and the norm of that, in float.
struct normalised_reference {
    std::vector<float> values;
    float norm = 0.0F;
    explicit normalised_reference(const std::vector<float>& r)
    {
        double sum = 0.0;
        for (const float v : r) {
            sum += v;
        }
        const auto mean = static_cast<float>(sum / static_cast<double>(r.size()));
        float norm_squared = 0.0F;
        for (const float v : r) {
            values.push_back(v / mean);
            norm_squared += values.back() * values.back();
        }
        norm = std::sqrt(norm_squared);
    }
};

/// The angle with each value of the spectrum divided by the spectrum's float mean before the float sums.
float angle_of_normalised(const float* x, const normalised_reference& r)
{
    const std::size_t n = r.values.size();
    float sum = 0.0F;
    for (std::size_t b = 0; b < n; ++b) {
        sum += x[b];
    }
    const float mean = sum / static_cast<float>(n);
    float dot = 0.0F;
    float norm_squared = 0.0F;
    for (std::size_t b = 0; b < n; ++b) {
        const float v = x[b] / mean;
        dot += r.values[b] * v;
        norm_squared += v * v;
    }
    return std::acos(dot / (std::sqrt(norm_squared) * r.norm));
}

/// The same angle with the mean folded out of the sums: equal in exact arithmetic only.
float angle_with_mean_folded_out(const float* x, const normalised_reference& r)
{
    float dot = 0.0F;
    float norm_squared = 0.0F;
    for (std::size_t b = 0; b < r.values.size(); ++b) {
        dot += r.values[b] * x[b];
        norm_squared += x[b] * x[b];
    }
    return std::acos(dot / (std::sqrt(norm_squared) * r.norm));
}

TEST(CorrelatorMeasures, SpectralAngleToTheBit)
{
    // Random positive spectra lie about 0.7 rad from a random reference. Every float angle a in (0.5, 1) is 1 - t
    // for a float threshold t, so the limits a (match) and the float just below it (no match) show the angle was
    // computed to its last bit, also where folding the mean out of the sums would round it otherwise.
    constexpr std::size_t bands = 101;
    constexpr std::size_t pixels = 2000;
    std::mt19937 random(79);
    std::uniform_real_distribution<float> value(1.0F, 1000.0F);
    std::vector<float> reference_values(bands);
    for (auto& v : reference_values) {
        v = value(random);
    }
    std::vector<float> spectra(bands * pixels);
    for (auto& v : spectra) {
        v = value(random);
    }
    const normalised_reference r(reference_values);
    std::size_t checked = 0;
    std::size_t folded_differs = 0;
    for (std::size_t p = 0; p < pixels; ++p) {
        const float* x = spectra.data() + p * bands;
        const float angle = angle_of_normalised(x, r);
        if (!(angle > 0.5F && angle < 1.0F)) {
            continue;
        }
        ++checked;
        folded_differs += angle_with_mean_folded_out(x, r) != angle ? 1 : 0;
        for (const auto& [limit, expected] : {std::pair{angle, 1.0F}, std::pair{std::nextafter(angle, 0.0F), 0.0F}}) {
            const float threshold = 1.0F - limit;
            ASSERT_EQ(1.0 - static_cast<double>(threshold), static_cast<double>(limit));
            const halvex::userplugin::correlation_window window{0, bands - 1, bands, 1.0F, 0.0F, threshold};
            // Alone, and among seven others, which the labelling may take in one go.
            float alone = -1.0F;
            halvex::userplugin::spectral_angle_labels(x, 1, reference_values.data(), window, &alone);
            std::vector<float> together(8, -1.0F);
            const std::size_t first = p - p % 8;
            halvex::userplugin::spectral_angle_labels(spectra.data() + first * bands, together.size(),
                                                      reference_values.data(), window, together.data());
            EXPECT_EQ(alone, expected) << "pixel " << p << ", limit " << limit;
            EXPECT_EQ(together[p - first], expected) << "pixel " << p << " among others, limit " << limit;
        }
    }
    EXPECT_GT(checked, pixels / 2);
    EXPECT_GT(folded_differs, 0U) << "no pixel tells the two forms apart";
}

TEST(CorrelatorWindow, InvertedWindowWarnsAndMatchesNothing)
{
    const halvex::test::scoped_recording_sink sink;
    const auto labels = halvex::test::data_of(
        data_document(inputs("100;200;300;400;500;600;700;800", 800, 450), correlation("spectral_angle", 1, 2, true)),
        *row_of({reference, times(2)}));
    EXPECT_EQ(labels, (std::vector<float>{2, 2}));
    EXPECT_EQ(halvex::test::warnings_reading(sink, "Invalid wavelength selection for plugin Correlation!"), 1U);
}

struct Refusal {
    const char* name;
    std::string spectrum;
    std::vector<std::uint32_t> nm;
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

class CorrelatorRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CorrelatorRefusal, BeforeComputing)
{
    const std::string document = data_document(inputs(GetParam().spectrum), correlation("spectral_angle", 1, 0, true));
    EXPECT_THROW((void)halvex::test::data_of(document, *row_of({reference}, GetParam().nm)),
                 halvex::common::exception_invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CorrelatorRefusal,
                         ::testing::Values(Refusal{"reference_shorter_than_the_window", "1;2;3", wavelengths},
                                           Refusal{"empty_reference", "", wavelengths},
                                           Refusal{"fewer_wavelengths_than_channels",
                                                   "100;200;300;400;500;600;700;800",
                                                   {450, 500, 550, 600, 650, 700, 750}},
                                           Refusal{"no_wavelengths", "100;200;300;400;500;600;700;800", {}}),
                         [](const auto& row) { return std::string(row.param.name); });
}  // namespace
}  // namespace correlator_node_test
