// Results of the NPP functions against plain loops, with the rounding and saturation edges.
#include <npp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "npp_test_support.hpp"

namespace npp_values_test {
namespace {

using halvex_npp::testing::context_for;
using halvex_npp::testing::DeviceArray;

constexpr NppiSize roi{37, 11};  // odd sizes: no row or block multiple hides an off-by-one
// Must equal roi.width * roi.height, 407. Fixed indices such as 5, 100 and 200 in the tests also
// rely on the image being at least this large.
constexpr std::size_t pixels = 37 * 11;

// Pixels between low and high, both included and both certain to occur. The seed makes runs
// repeatable, but the distributions may differ between standard libraries, so expectations are
// computed from the returned vector or from low and high.
template <class T>
std::vector<T> random_pixels(T low, T high, unsigned int seed)
{
    std::mt19937 random(seed);
    std::vector<T> values(pixels);
    for (auto& v : values) {
        // The bounds are scaled by 4, drawn as integers and scaled back: -7.5 to 9.25 becomes -30
        // to 37. The bounds should therefore be multiples of a quarter themselves.
        if constexpr (std::is_floating_point_v<T>) {
            // Quarters of small numbers: every sum is exact, whatever the order of additions.
            v = static_cast<T>(
                    std::uniform_int_distribution<int>(static_cast<int>(low * 4), static_cast<int>(high * 4))(random)) /
                4;
        } else {
            // The draw is made in long because the standard does not allow
            // std::uniform_int_distribution for character-sized types such as Npp8u.
            v = static_cast<T>(std::uniform_int_distribution<long>(low, high)(random));
        }
    }
    // Index 5 lies in the first row and index 404 in the last, so the extremes also have to be
    // carried across rows.
    values[5] = low;  // both ends of the range appear
    values[pixels - 3] = high;
    return values;
}

// The reference sums all pixels in one go, without rows or runs. The sums of the test images are
// exact, so the different grouping makes no difference to them.
template <class T>
double plain_mean(const std::vector<T>& values)
{
    long double sum = 0;
    for (T v : values) {
        sum += v;
    }
    return static_cast<double>(sum / values.size());
}

// Runs one mean function on tightly packed rows through the default stream and compares the result
// with plain_mean.
template <class T, class Mean>
void expect_mean(const std::vector<T>& values, Mean mean_fn, const char* name)
{
    DeviceArray<T> image(values);
    DeviceArray<Npp64f> mean(1);
    std::size_t scratch_bytes = 0;
    // The 8u query sizes the scratch for every T; SizeQueriesOfAllTypesAgree checks that this is
    // legitimate.
    ASSERT_EQ(nppiMeanGetBufferHostSize_8u_C1R_Ctx(roi, &scratch_bytes, context_for(nullptr)), NPP_SUCCESS);
    DeviceArray<Npp8u> scratch(scratch_bytes);
    ASSERT_EQ(mean_fn(image.get(), static_cast<int>(roi.width * sizeof(T)), roi, scratch.get(), mean.get(),
                      context_for(nullptr)),
              NPP_SUCCESS);
    // Exact equality rather than a tolerance, possible because the sums on both sides carry no
    // rounding. download() synchronises the device before it reads.
    EXPECT_EQ(mean.download()[0], plain_mean(values)) << name;
}

TEST(NppMean, EveryPixelTypeGivesTheExactMean)
{
    expect_mean(random_pixels<Npp8u>(0, 255, 1), nppiMean_8u_C1R_Ctx, "8u");
    expect_mean(random_pixels<Npp16u>(0, 65535, 2), nppiMean_16u_C1R_Ctx, "16u");
    // The full signed range, so negative pixels must be sign-extended into the sum.
    expect_mean(random_pixels<Npp16s>(-32768, 32767, 3), nppiMean_16s_C1R_Ctx, "16s");
    expect_mean(random_pixels<Npp32f>(-1000.0f, 1000.0f, 4), nppiMean_32f_C1R_Ctx, "32f");
}

TEST(NppMean, SizeQueriesOfAllTypesAgree)
{
    std::size_t sizes[4] = {};
    const NppStreamContext ctx = context_for(nullptr);
    ASSERT_EQ(nppiMeanGetBufferHostSize_8u_C1R_Ctx(roi, &sizes[0], ctx), NPP_SUCCESS);
    ASSERT_EQ(nppiMeanGetBufferHostSize_16u_C1R_Ctx(roi, &sizes[1], ctx), NPP_SUCCESS);
    ASSERT_EQ(nppiMeanGetBufferHostSize_16s_C1R_Ctx(roi, &sizes[2], ctx), NPP_SUCCESS);
    ASSERT_EQ(nppiMeanGetBufferHostSize_32f_C1R_Ctx(roi, &sizes[3], ctx), NPP_SUCCESS);
    // Without this, four queries that wrote nothing would agree on 0 and pass the count below.
    EXPECT_GT(sizes[0], 0u);
    EXPECT_EQ(std::count(sizes, sizes + 4, sizes[0]), 4);
    // A failing query may be given sizes[0] here since the comparison is already done.
    EXPECT_EQ(nppiMeanGetBufferHostSize_8u_C1R_Ctx({0, 1}, &sizes[0], ctx), NPP_SIZE_ERROR);
    EXPECT_EQ(nppiMeanGetBufferHostSize_8u_C1R_Ctx(roi, nullptr, ctx), NPP_NULL_POINTER_ERROR);
}

// Returns {minimum, maximum} as the device computes them. Unlike the mean, the size query is
// passed in, because the scratch size depends on the pixel type and must come from the matching
// function.
template <class T, class MinMax, class Size>
std::pair<T, T> device_min_max(const std::vector<T>& values, MinMax min_max_fn, Size size_fn)
{
    std::size_t scratch_bytes = 0;
    EXPECT_EQ(size_fn(roi, &scratch_bytes, context_for(nullptr)), NPP_SUCCESS);
    DeviceArray<T> image(values);
    // Both results live in one block, the minimum at index 0 and the maximum at 1.
    DeviceArray<T> result(2);
    DeviceArray<Npp8u> scratch(scratch_bytes);
    EXPECT_EQ(min_max_fn(image.get(), static_cast<int>(roi.width * sizeof(T)), roi, result.get(), result.get() + 1,
                         scratch.get(), context_for(nullptr)),
              NPP_SUCCESS);
    const auto pair = result.download();
    return {pair[0], pair[1]};
}

TEST(NppMinMax, EveryPixelTypeGivesTheExtremes)
{
    // Narrower than the type's range on purpose: a 0 or 255 in the result could not have come from
    // the image.
    const auto u8 = random_pixels<Npp8u>(3, 250, 5);
    EXPECT_EQ(device_min_max(u8, nppiMinMax_8u_C1R_Ctx, nppiMinMaxGetBufferHostSize_8u_C1R_Ctx),
              std::make_pair(Npp8u{3}, Npp8u{250}));
    // Here the extremes are the limits of the type itself, which must come through unchanged.
    const auto u16 = random_pixels<Npp16u>(0, 65535, 6);
    EXPECT_EQ(device_min_max(u16, nppiMinMax_16u_C1R_Ctx, nppiMinMaxGetBufferHostSize_16u_C1R_Ctx),
              std::make_pair(Npp16u{0}, Npp16u{65535}));
    // Both bounds are exact in binary, so comparing floats for equality is sound. The range spans
    // zero, so the order of negative values matters as well.
    auto f32 = random_pixels<Npp32f>(-7.5f, 9.25f, 7);
    EXPECT_EQ(device_min_max(f32, nppiMinMax_32f_C1R_Ctx, nppiMinMaxGetBufferHostSize_32f_C1R_Ctx),
              std::make_pair(-7.5f, 9.25f));
}

TEST(NppMinMax, NanPixelsAreSkipped)
{
    std::vector<Npp32f> values(pixels, std::numeric_limits<float>::quiet_NaN());
    // With 37 pixels per row, index 100 is in row 2 and index 200 in row 5. Row 0 is all NaN, so
    // the fold over the rows starts from a NaN range and must take the first number it meets.
    values[100] = 4.0f;
    values[200] = -2.0f;
    EXPECT_EQ(device_min_max(values, nppiMinMax_32f_C1R_Ctx, nppiMinMaxGetBufferHostSize_32f_C1R_Ctx),
              std::make_pair(-2.0f, 4.0f));
    const auto all_nan = device_min_max(std::vector<Npp32f>(pixels, std::numeric_limits<float>::quiet_NaN()),
                                        nppiMinMax_32f_C1R_Ctx, nppiMinMaxGetBufferHostSize_32f_C1R_Ctx);
    // A NaN never equals itself, so this asks isnan instead of comparing pairs.
    EXPECT_TRUE(std::isnan(all_nan.first) && std::isnan(all_nan.second));
}

/// Opening (erode first) or closing of a width x height image by an L x L square anchored at (L/2, L/2), the
/// border replicated, written directly from the definition.
template <class T>
std::vector<T> plain_morph(const std::vector<T>& in, int width, int height, int l, bool open)
{
    // One erosion or dilation over the whole image. Clamping the coordinates repeats the edge
    // pixels outward, which is the replicated border.
    auto pass = [&](const std::vector<T>& src, bool erode) {
        std::vector<T> out(src.size());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The window's first cell seeds the result, so no artificial start value can leak
                // into it. The window covers x - l/2 to x - l/2 + l - 1: x - 1 to x + 1 for side
                // 3, but x - 1 to x for side 2.
                T best = src[std::clamp(y - l / 2, 0, height - 1) * width + std::clamp(x - l / 2, 0, width - 1)];
                for (int j = 0; j < l; ++j) {
                    for (int i = 0; i < l; ++i) {
                        const T v = src[std::clamp(y + j - l / 2, 0, height - 1) * width +
                                        std::clamp(x + i - l / 2, 0, width - 1)];
                        best = erode ? std::min(best, v) : std::max(best, v);
                    }
                }
                out[y * width + x] = best;
            }
        }
        return out;
    };
    // The first pass erodes when opening and dilates when closing; the second does the opposite.
    // The window is not mirrored between them, so an even side shifts shapes: columns 4 to 5
    // opened with side 2 erode to column 5 and grow back as 5 to 6.
    return pass(pass(in, open), !open);
}

struct MorphCase {
    const char* name;
    // Side of the square mask in pixels; the anchor is derived from it as mask / 2.
    int mask;
    bool open;
};

// Parameterised by mask and operation; the pixel type varies inside the test, through the template
// methods.
class NppMorphology : public ::testing::TestWithParam<MorphCase> {
protected:
    /// Labels 0 and 200 in blobs, plus single-pixel noise: what the correlation filter cleans.
    template <class T>
    static std::vector<T> labels()
    {
        std::vector<T> image(pixels, T{0});
        // Only raw mt19937 output and remainders are used, and the standard fixes that sequence,
        // so the picture is the same on every platform.
        std::mt19937 random(11);
        for (int blob = 0; blob < 6; ++blob) {
            const int x0 = static_cast<int>(random() % roi.width);
            const int y0 = static_cast<int>(random() % roi.height);
            // Blobs are clipped at the right and bottom edges, so some can touch the border and
            // bring the replication into play. A blob 4 rows high that stands alone inside the
            // image survives an opening of side 3 but not one of side 5.
            for (int y = y0; y < std::min(roi.height, y0 + 4); ++y) {
                for (int x = x0; x < std::min(roi.width, x0 + 6); ++x) {
                    image[y * roi.width + x] = T{200};
                }
            }
        }
        for (int noise = 0; noise < 20; ++noise) {
            // Odd steps set a pixel and even steps clear one, which gives specks for the opening
            // to remove and holes for the closing to fill.
            image[random() % pixels] = noise % 2 ? T{200} : T{0};
        }
        return image;
    }

    // Runs fn on the label image and compares it with plain_morph pixel by pixel. T has to be
    // named by the caller, since it cannot be deduced from the function pointer.
    template <class T, class Fn>
    void expect_plain(Fn fn)
    {
        const auto& c = GetParam();
        const auto source = labels<T>();
        int scratch_bytes = 0;
        // The 8u query sizes the scratch for all three pixel types, so the test depends on that
        // size being enough for 32f too.
        ASSERT_EQ(nppiMorphGetBufferSize_8u_C1R(roi, &scratch_bytes), NPP_SUCCESS);
        DeviceArray<T> src(source);
        DeviceArray<T> dst(pixels);
        // All cells are set, so the mask is a full square. Together with the anchor mask / 2 this
        // is the window plain_morph uses; both must change together.
        DeviceArray<Npp8u> mask(std::vector<Npp8u>(c.mask * c.mask, 255));
        DeviceArray<Npp8u> scratch(static_cast<std::size_t>(scratch_bytes));
        const int step = static_cast<int>(roi.width * sizeof(T));
        ASSERT_EQ(fn(src.get(), step, roi, NppiPoint{0, 0}, dst.get(), step, roi, mask.get(), NppiSize{c.mask, c.mask},
                     NppiPoint{c.mask / 2, c.mask / 2}, scratch.get(), NPP_BORDER_REPLICATE, context_for(nullptr)),
                  NPP_SUCCESS);
        EXPECT_EQ(dst.download(), plain_morph(source, roi.width, roi.height, c.mask, c.open));
    }
};

TEST_P(NppMorphology, AllPixelTypesMatchThePlainLoop)
{
    const bool open = GetParam().open;
    // Opening and closing have the same signature, so the conditional yields a single function
    // pointer type.
    expect_plain<Npp8u>(open ? nppiMorphOpenBorder_8u_C1R_Ctx : nppiMorphCloseBorder_8u_C1R_Ctx);
    expect_plain<Npp16u>(open ? nppiMorphOpenBorder_16u_C1R_Ctx : nppiMorphCloseBorder_16u_C1R_Ctx);
    expect_plain<Npp32f>(open ? nppiMorphOpenBorder_32f_C1R_Ctx : nppiMorphCloseBorder_32f_C1R_Ctx);
}

// Side 2 is included because its anchor cannot be central; an implementation that mirrors the
// window or centres it would pass 3 and 5 but fail there.
INSTANTIATE_TEST_SUITE_P(Masks, NppMorphology,
                         ::testing::Values(MorphCase{"open_2", 2, true}, MorphCase{"open_3", 3, true},
                                           MorphCase{"open_5", 5, true}, MorphCase{"close_2", 2, false},
                                           MorphCase{"close_3", 3, false}, MorphCase{"close_5", 5, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(NppMorphologyMeaning, OddOpeningKeepsExactlyThePixelsOfFittingSquares)
{
    // A 3 x 3 block survives an opening by 3 x 3; a 2 x 5 bar and single pixels do not.
    constexpr NppiSize size{12, 9};
    std::vector<Npp8u> image(12 * 9, 0);
    // Columns and rows 2 to 4. The erosion leaves only the centre (3, 3), and the dilation grows
    // it back to the same nine pixels.
    for (int y = 2; y < 5; ++y) {
        for (int x = 2; x < 5; ++x) {
            image[y * 12 + x] = 255;
        }
    }
    // The bar covers rows 6 and 7 and leaves the last row, 8, empty. If it touched the bottom, the
    // replicated border would extend it to three rows and it would survive.
    for (int x = 6; x < 11; ++x) {
        image[6 * 12 + x] = image[7 * 12 + x] = 255;
    }
    // A pixel in the top row: replication repeats it above the image, but it stays one column
    // wide, so the erosion still removes it.
    image[0 * 12 + 10] = 255;
    // Drawn afresh instead of derived from the input, so the expectation does not depend on any
    // morphology code, plain_morph included.
    const std::vector<Npp8u> expected = [&] {
        std::vector<Npp8u> e(12 * 9, 0);
        for (int y = 2; y < 5; ++y) {
            for (int x = 2; x < 5; ++x) {
                e[y * 12 + x] = 255;
            }
        }
        return e;
    }();
    int scratch_bytes = 0;
    ASSERT_EQ(nppiMorphGetBufferSize_8u_C1R(size, &scratch_bytes), NPP_SUCCESS);
    DeviceArray<Npp8u> src(image);
    DeviceArray<Npp8u> dst(image.size());
    DeviceArray<Npp8u> mask(std::vector<Npp8u>(9, 255));
    DeviceArray<Npp8u> scratch(static_cast<std::size_t>(scratch_bytes));
    ASSERT_EQ(nppiMorphOpenBorder_8u_C1R_Ctx(src.get(), 12, size, {0, 0}, dst.get(), 12, size, mask.get(), {3, 3},
                                             {1, 1}, scratch.get(), NPP_BORDER_REPLICATE, context_for(nullptr)),
              NPP_SUCCESS);
    EXPECT_EQ(dst.download(), expected);
}

// One input value and what each of the two conversions must make of it; the same table also feeds
// the three-channel test.
struct ConversionCase {
    const char* name;
    float value;
    Npp16u to_16u;  ///< nppiConvert_32f16u_C1R_Ctx with NPP_RND_NEAR
    Npp8u to_8u;    ///< nppiScale_32f8u_C1R_Ctx over 0..255
};

class NppConversionEdges : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(NppConversionEdges, RoundTiesToEvenAndSaturate)
{
    const auto& c = GetParam();
    DeviceArray<Npp32f> src(std::vector<Npp32f>{c.value});
    DeviceArray<Npp16u> as_16u(1);
    DeviceArray<Npp8u> as_8u(1);
    // 1 x 1 images, so each step is just the size of one value: 4, 2 and 1 bytes.
    ASSERT_EQ(nppiConvert_32f16u_C1R_Ctx(src.get(), 4, as_16u.get(), 2, {1, 1}, NPP_RND_NEAR, context_for(nullptr)),
              NPP_SUCCESS);
    // Scaling from 0..255 to bytes has factor 1, which leaves rounding and saturation as the only
    // effects.
    ASSERT_EQ(nppiScale_32f8u_C1R_Ctx(src.get(), 4, as_8u.get(), 1, {1, 1}, 0.0f, 255.0f, context_for(nullptr)),
              NPP_SUCCESS);
    EXPECT_EQ(as_16u.download()[0], c.to_16u);
    EXPECT_EQ(as_8u.download()[0], c.to_8u);
}

// Ties go to the even neighbour: 1.5 and 2.5 both give 2. 255.5 becomes 256 in 16 bits but
// saturates to 255 in 8. 0.49999997 catches rounding by adding 0.5 and truncating: in float that
// sum is already 1. NaN is expected to give 0. The three-channel test asserts that there are 15
// cases, so adding one means widening its image.
const ConversionCase conversion_cases[] = {
    {"zero", 0.0f, 0, 0},
    {"half_to_even_zero", 0.5f, 0, 0},
    {"one_and_a_half_to_two", 1.5f, 2, 2},
    {"two_and_a_half_to_two", 2.5f, 2, 2},
    {"just_below_half", 0.49999997f, 0, 0},
    {"negative", -3.0f, 0, 0},
    {"negative_half", -0.5f, 0, 0},
    {"top_of_8u_tie", 254.5f, 254, 254},
    {"over_8u", 255.5f, 256, 255},
    {"far_over_8u", 1000.0f, 1000, 255},
    {"top_of_16u_tie", 65534.5f, 65534, 255},
    {"over_16u", 65535.5f, 65535, 255},
    {"huge", 1e30f, 65535, 255},
    {"infinity", std::numeric_limits<float>::infinity(), 65535, 255},
    {"nan", std::numeric_limits<float>::quiet_NaN(), 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Values, NppConversionEdges, ::testing::ValuesIn(conversion_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(NppScale, ThreeChannelImageScalesEveryValueAsOneChannel)
{
    // The cases as the 15 values of a 5 x 1 RGB image whose rows lie 64 bytes apart: two rows, the second one
    // reversed, so every case meets every channel position and the step is honoured.
    constexpr int width = 5;
    // 64 floats, or 256 bytes, of which a row uses 15 values.
    constexpr int src_step = 64 * 4;
    constexpr int dst_step = 64;
    static_assert(std::size(conversion_cases) == 3 * width);
    // The padding is -1, which would scale to 0. Since the output padding is expected to stay
    // 0xff, a write past the 15 values shows up.
    std::vector<Npp32f> src(2 * src_step / 4, -1.0f);
    std::vector<Npp8u> expected(2 * dst_step, 0xff);
    for (std::size_t i = 0; i < std::size(conversion_cases); ++i) {
        // Mirrors the index within the row: case 0 goes to position 14 and case 14 to position 0.
        const std::size_t back = std::size(conversion_cases) - 1 - i;
        src[i] = conversion_cases[i].value;
        // The source step is divided by 4 because src is indexed in floats, not bytes; row 1
        // starts at element 64.
        src[src_step / 4 + back] = conversion_cases[i].value;
        expected[i] = conversion_cases[i].to_8u;
        expected[dst_step + back] = conversion_cases[i].to_8u;
    }
    DeviceArray<Npp32f> in(src);
    // Filled explicitly with the same 0xff that expected starts with, so the padding comparison
    // does not rest on the state of fresh memory.
    DeviceArray<Npp8u> out(std::vector<Npp8u>(expected.size(), 0xff));
    ASSERT_EQ(nppiScale_32f8u_C3R_Ctx(in.get(), src_step, out.get(), dst_step, {width, 2}, 0.0f, 255.0f,
                                      context_for(nullptr)),
              NPP_SUCCESS);
    EXPECT_EQ(out.download(), expected) << "bytes past each row's 15 values stay as they were";
    // 5 pixels x 3 channels x 4 bytes need 60 bytes per row; 14 floats give 56, one value short.
    EXPECT_EQ(
        nppiScale_32f8u_C3R_Ctx(in.get(), 14 * 4, out.get(), dst_step, {width, 2}, 0.0f, 255.0f, context_for(nullptr)),
        NPP_STEP_ERROR);
    // An empty range would make the scale factor a division by zero, so equal bounds are refused.
    EXPECT_EQ(
        nppiScale_32f8u_C3R_Ctx(in.get(), src_step, out.get(), dst_step, {width, 2}, 1.0f, 1.0f, context_for(nullptr)),
        NPP_BAD_ARGUMENT_ERROR);
}

TEST(NppScale, RangeMapsLinearlyOntoTheBytes)
{
    // One row of four values: both ends of the range and two points inside it.
    DeviceArray<Npp32f> src(std::vector<Npp32f>{-1.0f, 0.0f, 1.0f, 3.0f});
    DeviceArray<Npp8u> dst(4);
    ASSERT_EQ(nppiScale_32f8u_C1R_Ctx(src.get(), 16, dst.get(), 4, {4, 1}, -1.0f, 3.0f, context_for(nullptr)),
              NPP_SUCCESS);
    // (v + 1) x 63.75: 0, 63.75, 127.5 (tie, to even 128), 255.
    EXPECT_EQ(dst.download(), (std::vector<Npp8u>{0, 64, 128, 255}));
    EXPECT_EQ(nppiScale_32f8u_C1R_Ctx(src.get(), 16, dst.get(), 4, {4, 1}, 3.0f, 3.0f, context_for(nullptr)),
              NPP_BAD_ARGUMENT_ERROR);
}

// Runs four functions as one chain on the same stream without synchronising in between, so each
// step depends on the stream keeping its order.
TEST(NppArithmetic, AverageOfThreeFramesAsTheAveragingUsesIt)
{
    // Convert each 8-bit frame, add into the accumulator, scale by 1/3 and take it back to bytes.
    const std::vector<std::vector<Npp8u>> frames = {random_pixels<Npp8u>(0, 255, 21), random_pixels<Npp8u>(0, 255, 22),
                                                    random_pixels<Npp8u>(0, 255, 23)};
    const NppStreamContext ctx = context_for(nullptr);
    // Must start from zeros: fresh device memory reads as NaN, and every sum would stay NaN.
    DeviceArray<Npp32f> accumulator(std::vector<Npp32f>(pixels, 0.0f));
    DeviceArray<Npp32f> scratch(pixels);
    const int step8 = roi.width;
    const int step32 = roi.width * 4;
    // scratch is reused for each frame; the conversion overwrites it completely before the
    // addition reads it.
    for (const auto& frame : frames) {
        DeviceArray<Npp8u> input(frame);
        ASSERT_EQ(nppiConvert_8u32f_C1R_Ctx(input.get(), step8, scratch.get(), step32, roi, ctx), NPP_SUCCESS);
        ASSERT_EQ(nppiAdd_32f_C1IR_Ctx(scratch.get(), step32, accumulator.get(), step32, roi, ctx), NPP_SUCCESS);
    }
    // The same rounded float is used on the device and in the reference below. Dividing by 3 there
    // could differ in the last bit.
    const float s = 1.0f / 3.0f;
    ASSERT_EQ(nppiMulC_32f_C1IR_Ctx(s, accumulator.get(), step32, roi, ctx), NPP_SUCCESS);
    DeviceArray<Npp8u> result(pixels);
    ASSERT_EQ(nppiScale_32f8u_C1R_Ctx(accumulator.get(), step32, result.get(), step8, roi, 0.0f, 255.0f, ctx),
              NPP_SUCCESS);
    const auto got = result.download();
    for (std::size_t i = 0; i < pixels; ++i) {
        // Three bytes add up to at most 765, which a float holds exactly, so the multiplication is
        // the only step of the mean that rounds.
        float sum = 0.0f;
        for (const auto& frame : frames) {
            sum += static_cast<float>(frame[i]);
        }
        const float mean = sum * s;
        // std::nearbyint follows the current rounding mode, by default to nearest with ties to
        // even, as the conversion cases expect of the scaling.
        EXPECT_EQ(got[i], static_cast<Npp8u>(std::nearbyint(mean))) << "pixel " << i;
    }
}

TEST(NppArithmetic, SixteenBitFramesConvertExactly)
{
    // A float represents every integer up to 2^24, so 16-bit values survive the way there and back
    // and equality can be demanded for the full range.
    const auto frame = random_pixels<Npp16u>(0, 65535, 31);
    DeviceArray<Npp16u> input(frame);
    DeviceArray<Npp32f> as_float(pixels);
    DeviceArray<Npp16u> back(pixels);
    const NppStreamContext ctx = context_for(nullptr);
    ASSERT_EQ(nppiConvert_16u32f_C1R_Ctx(input.get(), roi.width * 2, as_float.get(), roi.width * 4, roi, ctx),
              NPP_SUCCESS);
    ASSERT_EQ(
        nppiConvert_32f16u_C1R_Ctx(as_float.get(), roi.width * 4, back.get(), roi.width * 2, roi, NPP_RND_NEAR, ctx),
        NPP_SUCCESS);
    EXPECT_EQ(back.download(), frame);
}

/// Opening and closing of random 8- and 16-bit images with rectangles of every shape against OpenCV, whose
/// morphologyEx with a replicated border is what the stand-in must give bit for bit.
template <class T>
void expect_opencv(int mask_width, int mask_height, bool open)
{
    // Tells the two pixel types apart by size alone, so T must be Npp8u or Npp16u.
    const int cv_type = sizeof(T) == 1 ? CV_8UC1 : CV_16UC1;
    // Every mask shape gets its own image: 2 x 3 seeds with 65, 3 x 2 with 95.
    std::mt19937 random(static_cast<unsigned int>(mask_width * 31 + mask_height));
    cv::Mat source(roi.height, roi.width, cv_type);
    for (int y = 0; y < roi.height; ++y) {
        for (int x = 0; x < roi.width; ++x) {
            // About a third of the pixels are forced to 0, so that both passes meet deep valleys
            // between random values; the cast keeps the low bits of the draw.
            source.at<T>(y, x) = static_cast<T>(random() % 3 == 0 ? 0 : random());
        }
    }
    // Passed to both sides explicitly, because for even sides the position of the anchor decides
    // which way the result shifts.
    const NppiPoint anchor{mask_width / 2, mask_height / 2};
    cv::Mat expected;
    // One iteration with a replicated border. morphologyEx uses a constant border unless told
    // otherwise, which would give different values along the edges.
    cv::morphologyEx(source, expected, open ? cv::MORPH_OPEN : cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(mask_width, mask_height)),
                     cv::Point(anchor.x, anchor.y), 1, cv::BORDER_REPLICATE);
    // The Mat iterators walk the pixels row by row and skip padding, which gives the packed layout
    // that step describes.
    std::vector<T> host(source.begin<T>(), source.end<T>());
    DeviceArray<T> src(host);
    DeviceArray<T> dst(pixels);
    // Cells are 1 here and 255 in the other tests; both must count as set.
    DeviceArray<Npp8u> mask(std::vector<Npp8u>(mask_width * mask_height, 1));
    int scratch_bytes = 0;
    ASSERT_EQ(nppiMorphGetBufferSize_16u_C1R(roi, &scratch_bytes), NPP_SUCCESS);
    DeviceArray<Npp8u> scratch(static_cast<std::size_t>(scratch_bytes));
    const int step = static_cast<int>(roi.width * sizeof(T));
    NppStatus status = NPP_SUCCESS;
    // if constexpr is required: for a given T the other branch would pass pointers of the wrong
    // type and not compile.
    if constexpr (sizeof(T) == 1) {
        status = (open ? nppiMorphOpenBorder_8u_C1R_Ctx : nppiMorphCloseBorder_8u_C1R_Ctx)(
            src.get(), step, roi, {0, 0}, dst.get(), step, roi, mask.get(), {mask_width, mask_height}, anchor,
            scratch.get(), NPP_BORDER_REPLICATE, context_for(nullptr));
    } else {
        status = (open ? nppiMorphOpenBorder_16u_C1R_Ctx : nppiMorphCloseBorder_16u_C1R_Ctx)(
            src.get(), step, roi, {0, 0}, dst.get(), step, roi, mask.get(), {mask_width, mask_height}, anchor,
            scratch.get(), NPP_BORDER_REPLICATE, context_for(nullptr));
    }
    ASSERT_EQ(status, NPP_SUCCESS);
    EXPECT_EQ(dst.download(), std::vector<T>(expected.begin<T>(), expected.end<T>()))
        << mask_width << " x " << mask_height << (open ? " opening" : " closing");
}

// 25 shapes, both operations and both pixel types make 100 comparisons. The 1 x 1 mask must return
// the image unchanged, and the 1 x n and n x 1 masks exercise a single direction.
TEST(NppMorphology, RectanglesGiveWhatOpenCvGives)
{
    for (int w = 1; w <= 5; ++w) {
        for (int h = 1; h <= 5; ++h) {
            for (bool open : {true, false}) {
                expect_opencv<Npp8u>(w, h, open);
                expect_opencv<Npp16u>(w, h, open);
            }
        }
    }
}

/// One rule for NaN pixels, whatever the mask's shape and the order of the passes: floats compare in the IEEE 754
/// total order, so a NaN is the largest value and a NaN with its sign bit set the smallest.
TEST(NppMorphology, NanPixelsFollowTheTotalOrder)
{
    constexpr NppiSize size{5, 1};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Negation flips the sign bit, the one thing that sets the two NaNs apart in the total order.
    const float negative_nan = -nan;
    struct Case {
        std::vector<float> in;
        bool open;
        std::vector<float> expected;
    };
    // After the first pass the rows are {1, 1, 2, 1, 1}, {1, -NaN, -NaN, -NaN, 1} and {2, NaN,
    // NaN, NaN, 2}; the second pass gives the expected values.
    const Case cases[] = {
        // Opening (erode, dilate) with 3 x 1: a lone NaN is a peak, so it goes; a lone -NaN is a valley and stays.
        {{1, 2, nan, 2, 1}, true, {1, 2, 2, 2, 1}},
        {{1, 2, negative_nan, 2, 1}, true, {1, 1, negative_nan, 1, 1}},
        // Closing (dilate, erode): the NaN spreads, then shrinks back to where it was.
        {{1, 2, nan, 2, 1}, false, {2, 2, nan, 2, 2}},
    };
    DeviceArray<Npp8u> rectangle(std::vector<Npp8u>(3, 1));
    // The same three cells, not as a full rectangle: the general path, which must agree.
    DeviceArray<Npp8u> sparse(std::vector<Npp8u>{1, 1, 1, 0, 0, 0});
    DeviceArray<Npp8u> scratch(64);
    for (const auto& c : cases) {
        for (bool general : {false, true}) {
            DeviceArray<Npp32f> src(c.in);
            DeviceArray<Npp32f> dst(c.in.size());
            auto fn = c.open ? nppiMorphOpenBorder_32f_C1R_Ctx : nppiMorphCloseBorder_32f_C1R_Ctx;
            // The step is 5 floats, 20 bytes. The anchor (1, 0) is the middle of the mask's first
            // row, so the 3 x 2 mask with an empty second row selects the same neighbours as the 3
            // x 1 one.
            ASSERT_EQ(fn(src.get(), 20, size, {0, 0}, dst.get(), 20, size, general ? sparse.get() : rectangle.get(),
                         general ? NppiSize{3, 2} : NppiSize{3, 1}, {1, 0}, scratch.get(), NPP_BORDER_REPLICATE,
                         context_for(nullptr)),
                      NPP_SUCCESS);
            const auto out = dst.download();
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Compares bit patterns, because NaNs are unequal as floats and the sign of the
                // NaN has to match as well.
                EXPECT_EQ(__float_as_uint(out[i]), __float_as_uint(c.expected[i]))
                    << "pixel " << i << (c.open ? " of the opening" : " of the closing")
                    << (general ? ", general" : "");
            }
        }
    }
}

}  // namespace
}  // namespace npp_values_test
