// The host reflectance eight voxels at a time against the per-voxel arithmetic the kernel computes, bit for bit, for
// every combination of reference element types, with and without the integration-time correction.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/reference_arithmetic.hpp"
#include "reflectance_avx2.hpp"

namespace reflectance_avx2_test {
namespace {
namespace k = ::halvex::cuda::delvane::kernels;
namespace dd = ::halvex::mods::delvane::detail;

// Feeds seeded random voxels to the vector routine and to a plain loop over the kernel's own
// arithmetic, then compares the cubes and the returned flags exactly. The check template does this
// for one choice of element types and one set of ratios; the parameterised test calls it for the
// eight type combinations and twenty seeds. The vector routine overwrites the cube it is given, so
// the expected values have to be worked out from the untouched cube first. On a processor without
// AVX2 the test is skipped.
template <typename T>
std::vector<T> random_values(std::mt19937& random, std::size_t count, int low, int high)
{
    std::uniform_int_distribution<int> value(low, high);
    std::vector<T> values(count);
    for (auto& v : values)
        v = static_cast<T>(value(random));
    return values;
}

struct Terms {
    const char* name;
    dd::ReflectanceTerms terms;
};

constexpr float inf = std::numeric_limits<float>::infinity();

// Plain ratios, ratios that push the darks past the 10^9 bounds, a zero and a not-a-number white ratio, a negative
// tolerance.
const Terms term_rows[] = {
    {"plain", {1.0F, 1.0F, 1.0F, false, 5}},
    {"corrected", {0.75F, 2.0F, 1.3F, true, 5}},
    {"huge_ratios", {2.0e6F, 0.5F, -3.0e6F, true, 0}},
    {"infinite_ratios", {inf, 0.0F, -inf, true, 5}},
    {"nan_white", {1.0F, std::nanf(""), 0.5F, true, -3}},
    {"negative_tolerance", {1.0F, 1.0F, 1.0F, false, -3}},
};

// D, W and WD are the element types of the dark, the white and the white dark. One generator fills
// the arrays in a fixed order, so a seed repeats the same voxels; reordering the draws changes the
// input of every seed.
template <typename D, typename W, typename WD>
void check(const dd::ReflectanceTerms& terms, bool with_white_dark, unsigned seed)
{
    std::mt19937 random(seed);
    // A last group of eight that ends at voxel 20 starts at 13, so voxels 13 to 15 are covered
    // twice. As the cube is both input and output, correcting them a second time from written
    // values would show up as a mismatch.
    constexpr std::size_t count = 21;  // two groups of eight and five more: the last group overlaps
    // The argument only carries the type: one-byte references go up to 255, two-byte ones up to
    // 5000. Darks use the lower half, up to 127 or 2500, so a white at or below its dark can occur
    // too.
    const auto top = [](auto tag) { return sizeof(tag) == 1 ? 255 : 5000; };
    auto cube = random_values<unsigned short>(random, count, 0, 5000);
    cube[3] = 65535;  // over 65535 against a white of 1
    const auto dark = random_values<D>(random, count, 0, top(D{}) / 2);
    auto white = random_values<W>(random, count, 0, top(W{}));
    // Set after the random fill, so that voxel 3 pairs the largest cube value with the smallest
    // non-zero white.
    white[3] = 1;
    const auto white_dark = random_values<WD>(random, count, 0, top(WD{}) / 2);

    std::vector<unsigned short> expected = cube;
    std::uint16_t expected_flags = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int dk = k::reference_counts(static_cast<int>(dark[i]) * k::scale_of<D>(), terms.dark_ratio,
                                           terms.correct);
        // Without a white dark the white is not applied either: the expected value uses 1 and 0 in
        // their place, although the vector routine still receives the white pointer.
        int w = 1;
        int wd = 0;
        if (with_white_dark) {
            w = static_cast<int>(white[i]) * k::scale_of<W>();
            wd = k::reference_counts(static_cast<int>(white_dark[i]) * k::scale_of<WD>(), terms.white_dark_ratio,
                                     terms.correct);
        }
        // The flags variable goes through each call of the loop, so it ends up holding the result
        // for the whole run, like the single value the vector routine returns.
        expected[i] = k::reflectance(cube[i], dk, w, wd, terms.white_ratio, terms.correct, terms.tolerance,
                                     expected_flags);
    }
    // A null white dark selects the mode without white. The call rewrites cube in place.
    const std::uint16_t flags = dd::reflectance_run_avx2(cube.data(), dark.data(), white.data(),
                                                         with_white_dark ? white_dark.data() : nullptr, count, terms);
    EXPECT_EQ(cube, expected);
    EXPECT_EQ(flags, expected_flags);
}

class ReflectanceAvx2 : public ::testing::TestWithParam<std::tuple<Terms, bool>> {};

TEST_P(ReflectanceAvx2, EveryElementTypeBitForBit)
{
    if (!dd::reflectance_avx2_available())
        GTEST_SKIP() << "no AVX2 on this processor";
    const auto& [row, with_white_dark] = GetParam();
    for (unsigned seed = 1; seed <= 20; ++seed) {
        // Three references of two possible types each give 2 * 2 * 2 = 8 combinations, listed here
        // in full; a new element type needs its own lines.
        check<unsigned short, unsigned short, unsigned short>(row.terms, with_white_dark, seed);
        check<unsigned short, unsigned char, unsigned char>(row.terms, with_white_dark, seed);
        check<unsigned short, unsigned char, unsigned short>(row.terms, with_white_dark, seed);
        check<unsigned short, unsigned short, unsigned char>(row.terms, with_white_dark, seed);
        check<unsigned char, unsigned short, unsigned short>(row.terms, with_white_dark, seed);
        check<unsigned char, unsigned char, unsigned char>(row.terms, with_white_dark, seed);
        check<unsigned char, unsigned char, unsigned short>(row.terms, with_white_dark, seed);
        check<unsigned char, unsigned short, unsigned char>(row.terms, with_white_dark, seed);
    }
}

// Six rows with and without the white dark give twelve cases. The suffix keeps the two cases of a
// row apart, since test names must be unique.
INSTANTIATE_TEST_SUITE_P(Terms, ReflectanceAvx2, ::testing::Combine(::testing::ValuesIn(term_rows), ::testing::Bool()),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "_white_dark" : "_no_white_dark");
                         });
}  // namespace
}  // namespace reflectance_avx2_test
