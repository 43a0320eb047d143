// The steps every algorithm shares: output grid and factors, entry results, the PAN channel, refusals, and where
// the output lies.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>

#include "fixtures.hpp"

namespace halvex::pansharpening::testing {
namespace {

const Algorithm all_algorithms[] = {Algorithm::Noop, Algorithm::HalvexMacroPixel, Algorithm::HalvexPanRatio,
                                    Algorithm::Alphablend};

// --- Output grid and factors

struct GridCase {
    const char* name;
    double scale;
    std::uint64_t columns;
    std::uint64_t rows;
    double pan_factor;
    double pan_reduction;
};

class OutputGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(OutputGrid, FollowsThePanNeverCoarserThanTheCube)
{
    // One wavelength of two is picked, so no call passes the cube through.
    const auto cube = frozen_item<unsigned char>(400, 300, 2, pattern(200));
    const auto pan = frozen_item<unsigned char>(2000, 2000, 1, pattern(250));
    const auto result = make(Algorithm::Noop)
                            ->sharp_and_select(wavelength_list(2), "450", cube.get(), pan.get(), nullptr,
                                               GetParam().scale, 1, false, 0.0);
    ASSERT_NE(result.cube, nullptr);
    EXPECT_EQ(result.cube->getColumns(), GetParam().columns);
    EXPECT_EQ(result.cube->getRows(), GetParam().rows);
    EXPECT_DOUBLE_EQ(result.pan_factor, GetParam().pan_factor);
    EXPECT_DOUBLE_EQ(result.pan_reduction, GetParam().pan_reduction);
    EXPECT_EQ(result.pan->getColumns(), GetParam().columns);
}

INSTANTIATE_TEST_SUITE_P(Scales, OutputGrid,
                         ::testing::Values(GridCase{"half", 0.5, 1000, 1000, 2.5, 2.0},
                                           GridCase{"pan_grid_below_cube", 0.1, 400, 300, 1.0, 5.0},
                                           GridCase{"zero", 0.0, 400, 300, 1.0, 5.0},
                                           GridCase{"negative", -0.5, 400, 300, 1.0, 5.0},
                                           GridCase{"below_floor", 0.000009, 400, 300, 1.0, 5.0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(OutputGridLimits, AScaleBeyondOpenCvSizesIsRefused)
{
    const auto cube = frozen_item<unsigned char>(4, 3, 2, pattern(200));
    const auto pan = frozen_item<unsigned char>(8, 6, 1, pattern(250));
    expect_refusal<common::exception_invalid_argument>(
        [&] {
            make(Algorithm::Noop)
                ->sharp_and_select(wavelength_list(2), "450", cube.get(), pan.get(), nullptr, 1e12, 1, false, 0.0);
        },
        "Pan scale gives an output grid too large.");
}

// --- Entry

class Entry : public ::testing::TestWithParam<Algorithm> {};

TEST_P(Entry, NoCubeGivesTheEmptyResult)
{
    const auto pan = frozen_item<unsigned char>(8, 6, 1, pattern(250));
    const auto result =
        make(GetParam())->sharp_and_select(wavelength_list(5), "all", nullptr, pan.get(), nullptr, 1.0, 1, true, 0.5);
    EXPECT_EQ(result.cube, nullptr);
    EXPECT_EQ(result.pan, nullptr);
    EXPECT_EQ(result.cube_owner, nullptr);
    EXPECT_EQ(result.pan_owner, nullptr);
    EXPECT_DOUBLE_EQ(result.pan_factor, 1.0);
    EXPECT_DOUBLE_EQ(result.pan_reduction, 1.0);
    EXPECT_TRUE(result.channel_names.empty());
}

TEST_P(Entry, NoPanGivesTheCallersCubeWithEveryName)
{
    const auto cube = frozen_item<unsigned short>(4, 3, 5, pattern(4000));
    const auto ratio = ratio_image(8, 6, constant(10000));
    const auto result = make(GetParam())
                            ->sharp_and_select(wavelength_list(5), "500", cube.get(), nullptr, ratio.get(), 1.0, 2,
                                               true, 0.5);
    EXPECT_EQ(result.cube, cube.get());
    EXPECT_EQ(result.cube_owner, nullptr);
    EXPECT_EQ(result.pan, nullptr);
    EXPECT_DOUBLE_EQ(result.pan_factor, 1.0);
    EXPECT_DOUBLE_EQ(result.pan_reduction, 1.0);
    EXPECT_EQ(result.channel_names, (std::vector<std::string>{"450nm", "500nm", "550nm", "600nm", "650nm"}));
}

TEST_P(Entry, NothingPickedWithoutPanChannelGivesTheEmptyResult)
{
    // Three channels, so that the blend accepts the view; the blend refuses a pan of three only after this result.
    const auto cube = frozen_item<unsigned char>(4, 3, 3, pattern(200));
    const auto pan = frozen_item<unsigned char>(8, 6, GetParam() == Algorithm::Alphablend ? 3 : 1, pattern(250));
    const auto ratio = ratio_image(8, 6, constant(10000));
    const auto algorithm = make(GetParam());
    for (const auto& [selection, multiplier] : {std::pair<std::string, int>{"", 1}, {"all", 0}, {"300-400", 1}}) {
        const auto result = algorithm->sharp_and_select(wavelength_list(3), selection, cube.get(), pan.get(),
                                                        ratio.get(), 1.0, static_cast<std::uint8_t>(multiplier), false,
                                                        0.5);
        EXPECT_EQ(result.cube, nullptr) << selection;
        EXPECT_EQ(result.pan, nullptr) << selection;
        EXPECT_TRUE(result.channel_names.empty()) << selection;
        EXPECT_DOUBLE_EQ(result.pan_factor, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, Entry, ::testing::ValuesIn(all_algorithms),
                         [](const auto& row) { return algorithm_name(row.param); });

TEST(EntryPanRatio, PanWithoutRatioImagePassesTheCubeThrough)
{
    const auto cube = frozen_item<float>(4, 3, 5, pattern(4000));
    const auto pan = frozen_item<unsigned char>(8, 6, 1, pattern(250));
    const auto result = make(Algorithm::HalvexPanRatio)
                            ->sharp_and_select(wavelength_list(5), "450", cube.get(), pan.get(), nullptr, 1.0, 1, true,
                                               0.0);
    EXPECT_EQ(result.cube, cube.get());
    EXPECT_EQ(result.cube_owner, nullptr);
    EXPECT_EQ(result.channel_names.size(), 5u);
}

class PanChannelOnly : public ::testing::TestWithParam<Algorithm> {};

TEST_P(PanChannelOnly, NothingPickedStillGivesThePanChannel)
{
    const auto cube = frozen_item<unsigned short>(4, 3, 5, pattern(4000));
    const auto pan = frozen_item<unsigned short>(8, 6, 1, pattern(60000));
    const auto ratio = ratio_image(8, 6, constant(10000));
    for (const auto& [selection, multiplier] : {std::pair<std::string, int>{"", 1}, {"all", 0}}) {
        const auto result = make(GetParam())
                                ->sharp_and_select(wavelength_list(5), selection, cube.get(), pan.get(), ratio.get(),
                                                   1.0, static_cast<std::uint8_t>(multiplier), true, 0.0);
        ASSERT_NE(result.cube, nullptr) << selection;
        EXPECT_EQ(result.channel_names.front(), "PAN");
        const cv::Mat out = image_of(result.cube);
        const cv::Mat pan_channel = pick_channels(out, {0});
        EXPECT_EQ(max_difference(pan_channel, pan->to_mat_const()), 0.0) << selection;
        if (multiplier == 0) {
            // Every channel picked, all of them 0.
            ASSERT_EQ(out.channels(), 6);
            EXPECT_EQ(result.channel_names.size(), 6u);
            for (int c = 1; c < 6; ++c) {
                EXPECT_EQ(cv::countNonZero(pick_channels(out, {c})), 0) << c;
            }
        } else {
            EXPECT_EQ(out.channels(), 1);
            EXPECT_EQ(result.channel_names, std::vector<std::string>{"PAN"});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, PanChannelOnly,
                         ::testing::Values(Algorithm::Noop, Algorithm::HalvexMacroPixel, Algorithm::HalvexPanRatio),
                         [](const auto& row) { return algorithm_name(row.param); });

// --- PAN channel

// A PAN channel from pan values `values` of P into an output of C, against `expected(value)` computed by hand;
// unsigned 32-bit outputs are refused.
template <typename C, typename P>
void check_pan_channel(const std::vector<double>& values, double (*expected)(double))
{
    const auto cube = frozen_item<C>(static_cast<std::uint64_t>(values.size()), 1, 2, pattern(100));
    const auto pan = frozen_item<P>(static_cast<std::uint64_t>(values.size()), 1, 1,
                                    [&](int x, int, int) { return values[static_cast<std::size_t>(x)]; });
    const auto call = [&] {
        return make(Algorithm::Noop)
            ->sharp_and_select(wavelength_list(2), "450", cube.get(), pan.get(), nullptr, 1.0, 1, true, 0.0);
    };
    if (std::is_same_v<C, unsigned int>) {
        expect_refusal<common::exception_cast_error>(call, "Unsuppoted bit depth.");
        return;
    }
    const auto result = call();
    ASSERT_NE(result.cube, nullptr);
    const cv::Mat out = image_of(result.cube);
    ASSERT_EQ(out.channels(), 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const C* pixel = out.ptr<C>() + i * 2;
        EXPECT_EQ(static_cast<double>(pixel[0]), expected(values[i])) << "pan value " << values[i];
    }
    // The pan result carries the converted pan.
    EXPECT_EQ(max_difference(image_of(result.pan), pick_channels(out, {0})), 0.0);
}

struct PanChannelCase {
    const char* name;
    void (*check)();
};

const std::vector<double> pan8_values{0, 1, 127, 128, 200, 255};
const std::vector<double> pan16_values{0, 127, 128, 384, 1000, 65407, 65535};

template <int Factor>
double times(double value)
{
    return value * Factor;
}

double by_256_rounded(double value)
{
    return std::min(255.0, std::nearbyint(value / 256.0));
}

class PanChannelFactor : public ::testing::TestWithParam<PanChannelCase> {};

TEST_P(PanChannelFactor, MapsThePansFullScaleOntoTheOutputs)
{
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(
    OutputAndPan, PanChannelFactor,
    ::testing::Values(
        PanChannelCase{"float_u8", [] { check_pan_channel<float, unsigned char>(pan8_values, times<16777216>); }},
        PanChannelCase{"float_u16", [] { check_pan_channel<float, unsigned short>(pan16_values, times<65536>); }},
        PanChannelCase{"u32_u8", [] { check_pan_channel<unsigned int, unsigned char>(pan8_values, nullptr); }},
        PanChannelCase{"u32_u16", [] { check_pan_channel<unsigned int, unsigned short>(pan16_values, nullptr); }},
        PanChannelCase{"u16_u8", [] { check_pan_channel<unsigned short, unsigned char>(pan8_values, times<256>); }},
        PanChannelCase{"u16_u16", [] { check_pan_channel<unsigned short, unsigned short>(pan16_values, times<1>); }},
        PanChannelCase{"u8_u8", [] { check_pan_channel<unsigned char, unsigned char>(pan8_values, times<1>); }},
        // Divided by 256 to the nearest integer, ties to even: 128 -> 0, 384 -> 2, 65407 -> 255.49 -> 255.
        PanChannelCase{"u8_u16",
                       [] { check_pan_channel<unsigned char, unsigned short>(pan16_values, by_256_rounded); }}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Refusals

struct RefusalCase {
    const char* name;
    ItemPtr cube;
    ItemPtr pan;
    std::shared_ptr<const data::GenericData<const float>> ratio;
    std::size_t wavelengths;
    const char* message;
};

// Names by row, so that no item is made before main installs the memory provider.
const char* const refusal_names[] = {"mutable_cube",
                                     "signed_cube",
                                     "float_pan",
                                     "mutable_pan",
                                     "rgb_pan",
                                     "two_channel_ratio",
                                     "more_channels_than_wavelengths"};
constexpr int refusal_count = static_cast<int>(std::size(refusal_names));

std::vector<RefusalCase> refusal_cases()
{
    const auto view = frozen_item<unsigned char>(4, 3, 3, pattern(200));
    const auto pan = frozen_item<unsigned char>(8, 6, 1, pattern(250));
    const auto ratio = ratio_image(8, 6, constant(10000));
    const char* spectral = "Spectral image format not supported.";
    const char* panchromatic = "Panchromatic image format not supported.";
    return {
        {"mutable_cube", mutable_item<unsigned char>(4, 3, 3, pattern(200)), pan, ratio, 3, spectral},
        {"signed_cube", frozen_item<short>(4, 3, 3, pattern(200)), pan, ratio, 3, spectral},
        {"float_pan", view, frozen_item<float>(8, 6, 1, pattern(250)), ratio, 3, panchromatic},
        {"mutable_pan", view, mutable_item<unsigned char>(8, 6, 1, pattern(250)), ratio, 3, panchromatic},
        {"rgb_pan", view, frozen_item<unsigned char>(8, 6, 3, pattern(250)), ratio, 3, panchromatic},
        {"two_channel_ratio", view, pan,
         std::dynamic_pointer_cast<const data::GenericData<const float>>(frozen_item<float>(8, 6, 2, constant(1))), 3,
         panchromatic},
        {"more_channels_than_wavelengths", view, pan, ratio, 2, "Cube has more channels than wavelengths."},
    };
}

class Refusals : public ::testing::TestWithParam<std::tuple<Algorithm, int>> {};

TEST_P(Refusals, ClearErrorAndNoResult)
{
    const auto [algorithm, row] = GetParam();
    const auto cases = refusal_cases();
    const auto& refusal = cases.at(static_cast<std::size_t>(row));
    ASSERT_STREQ(refusal.name, refusal_names[row]);
    expect_refusal<common::exception_invalid_argument>(
        [&] {
            make(algorithm)->sharp_and_select(wavelength_list(refusal.wavelengths), "all", refusal.cube.get(),
                                              refusal.pan.get(), refusal.ratio.get(), 1.0, 1, false, 0.5);
        },
        refusal.message);
}

INSTANTIATE_TEST_SUITE_P(AlgorithmAndInput, Refusals,
                         ::testing::Combine(::testing::ValuesIn(all_algorithms), ::testing::Range(0, refusal_count)),
                         [](const auto& row) {
                             return algorithm_name(std::get<0>(row.param)) + "_" +
                                    refusal_names[std::get<1>(row.param)];
                         });

class TooManyChannels : public ::testing::TestWithParam<Algorithm> {};

TEST_P(TooManyChannels, FiveHundredTwelveAreRefusedWhenResampled)
{
    const auto cube = frozen_item<unsigned char>(2, 2, 512, pattern(200));
    const auto pan = frozen_item<unsigned char>(4, 4, 1, pattern(250));
    const auto ratio = ratio_image(4, 4, constant(10000));
    expect_refusal<common::exception_invalid_argument>(
        [&] {
            make(GetParam())
                ->sharp_and_select(wavelength_list(512, 450, 1), "450", cube.get(), pan.get(), ratio.get(), 1.0, 1,
                                   false, 0.0);
        },
        "invalid argument exception");
}

INSTANTIATE_TEST_SUITE_P(Algorithms, TooManyChannels,
                         ::testing::Values(Algorithm::Noop, Algorithm::HalvexMacroPixel, Algorithm::HalvexPanRatio),
                         [](const auto& row) { return algorithm_name(row.param); });

// --- Where the output lies

class OutputMemory : public ::testing::TestWithParam<Algorithm> {};

TEST_P(OutputMemory, CudaOptimizedWhenADeviceIsInUse)
{
    const auto cube = frozen_item<unsigned short>(4, 3, 3, pattern(4000));
    const auto pan = frozen_item<unsigned short>(8, 6, 1, pattern(60000));
    const auto ratio = ratio_image(8, 6, constant(10000));
    const auto result = make(GetParam())
                            ->sharp_and_select(wavelength_list(3), "all", cube.get(), pan.get(), ratio.get(), 1.0, 1,
                                               false, 0.5);
    ASSERT_NE(result.cube_owner, nullptr);
    EXPECT_EQ(result.cube->getMemoryType(), common::cudaUse(false) ? data::CudaOptimized : data::Host);
    EXPECT_EQ(result.cube->getMemoryLayout(), data::RowColumnChannel);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, OutputMemory, ::testing::ValuesIn(all_algorithms),
                         [](const auto& row) { return algorithm_name(row.param); });

}  // namespace
}  // namespace halvex::pansharpening::testing

namespace halvex::pansharpening::testing {
namespace {

TEST(DeviceInput, CubeLastWrittenOnTheDeviceIsReadWithItsDeviceValues)
{
    if (!common::cudaUse(false)) {
        GTEST_SKIP() << "no device side on the host route";
    }
    data::MemoryFactory::FactoryArgs args;
    args.type = data::CudaOptimized;
    args.zeroInit = true;
    auto cube = data::GenericData<unsigned short>::create(3, 4, 2, args);
    std::vector<unsigned short> values(cube->length());
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<unsigned short>(100 + 7 * i);
    }
    ASSERT_EQ(cudaMemcpy(cube->memory()->get_mutable_device(), values.data(), values.size() * sizeof(unsigned short),
                         cudaMemcpyHostToDevice),
              cudaSuccess);
    const auto frozen = cube->freeze();
    const auto pan = frozen_item<unsigned char>(8, 6, 1, pattern(250));
    const auto result = make(Algorithm::Noop)
                            ->sharp_and_select(wavelength_list(2), "all", frozen.get(), pan.get(), nullptr, 1.0, 1,
                                               false, 0.0);
    const cv::Mat source(3, 4, CV_16UC2, values.data());
    cv::Mat expected;
    cv::resize(source, expected, cv::Size(8, 6), 0, 0, cv::INTER_NEAREST);
    EXPECT_EQ(max_difference(image_of(result.cube), expected), 0.0);
}

}  // namespace
}  // namespace halvex::pansharpening::testing
