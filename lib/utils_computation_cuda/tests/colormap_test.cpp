// Colour maps: the contract, the colour table of each map, every kernel against the host reference, the bounds the
// kernels receive, names, refusals in their order and sizes the kernels cannot index.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/colormap.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "colormap_bounds.hpp"
#include "colormap_reference.hpp"
#include "contract/operation_contract.hpp"
#include "cube_math_reference.hpp"
#include "element_pairs.hpp"
#include "gpu_buffers.hpp"
#include "unreachable_memory.hpp"
#include "value_text.hpp"

namespace halvex::cuda::computation::testing::colormap_test {
namespace {
namespace hd = halvex::data;
using halvex_cuda::operation_kind;
using enum element_kind;

constexpr const char* source_refusal = "Invalid datatype encountered for source data in Apply Colormap operator!";
constexpr const char* destination_refusal =
    "Invalid datatype encountered for destination data in Apply Colormap operator!";
constexpr const char* no_stream = "MemoryHostTyped has no cuda stream to get!";
constexpr const char* no_device = "MemoryHostTyped has no device pointer to get!";
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

constexpr ColorMapType all_maps[] = {ColorMapType::gray,       ColorMapType::gray_inverted, ColorMapType::hot,
                                     ColorMapType::red_yellow, ColorMapType::jet,           ColorMapType::hsv,
                                     ColorMapType::ndvi};

operation_contract colormap_contract()
{
    operation_contract contract;
    contract.name = "apply_colormap";
    contract.roles = {
        {"input", false, source_refusal, no_device,
         [](const hd::MemoryFactory::FactoryArgs& args) {
             return std::shared_ptr<hd::IGenericData>(make_buffer<float>(
                 4, 3, 1, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.15f, 0.45f, 0.85f}, args));
         }},
        {"output", true, destination_refusal, no_stream, [](const hd::MemoryFactory::FactoryArgs& args) {
             return std::shared_ptr<hd::IGenericData>(
                 make_buffer<unsigned char>(4, 3, 3, std::vector<unsigned char>(36, 7), args));
         }}};
    contract.call = [](const std::vector<std::shared_ptr<hd::IGenericData>>& buffers) {
        apply_colormap(buffers[0], buffers[1], 0.0f, 1.0f, ColorMapType::jet);
    };
    contract.host_route_refusal = no_stream;
    return contract;
}

INSTANTIATE_TEST_SUITE_P(Colormap, OperationContract, ::testing::Values(colormap_contract()), contract_name);

/// The colours of `values` (one pixel each) by map `type` between min and max.
template <typename T, typename U>
std::vector<U> coloured(const std::vector<T>& values, float min, float max, ColorMapType type)
{
    const auto input = make_buffer<T>(values.size(), 1, 1, values);
    const auto output = make_buffer<U>(values.size(), 1, 3, {});
    apply_colormap(input, output, min, max, type);
    return values_of(*output);
}

struct colour_row {
    const char* name;
    ColorMapType map;
    float value;
    std::array<int, 3> rgb;
    float min = 0.0f;
    float max = 1.0f;
};

class ColormapColours : public GpuTest, public ::testing::WithParamInterface<colour_row> {};

TEST_P(ColormapColours, FloatIntoEightBits)
{
    const colour_row& row = GetParam();
    const auto rgb = coloured<float, unsigned char>({row.value}, row.min, row.max, row.map);
    EXPECT_EQ((std::array<int, 3>{rgb[0], rgb[1], rgb[2]}), row.rgb);
}

using enum ColorMapType;

INSTANTIATE_TEST_SUITE_P(
    Table, ColormapColours,
    ::testing::Values(
        colour_row{"gray_half_truncates", gray, 0.5f, {127, 127, 127}},
        colour_row{"gray_inverted_0", gray_inverted, 0.0f, {255, 255, 255}},
        colour_row{"gray_inverted_1", gray_inverted, 1.0f, {0, 0, 0}}, colour_row{"hot_0_25", hot, 0.25f, {170, 0, 0}},
        colour_row{"hot_0_375", hot, 0.375f, {255, 0, 0}}, colour_row{"hot_0_5", hot, 0.5f, {255, 85, 0}},
        colour_row{"hot_0_75", hot, 0.75f, {255, 255, 0}}, colour_row{"hot_0_8125", hot, 0.8125f, {255, 255, 63}},
        colour_row{"hot_1", hot, 1.0f, {255, 255, 255}}, colour_row{"red_yellow_0", red_yellow, 0.0f, {255, 0, 0}},
        colour_row{"red_yellow_1", red_yellow, 1.0f, {255, 255, 0}}, colour_row{"jet_0", jet, 0.0f, {127, 255, 127}},
        colour_row{"jet_0_25", jet, 0.25f, {255, 255, 0}}, colour_row{"jet_0_5", jet, 0.5f, {255, 127, 0}},
        colour_row{"jet_0_75", jet, 0.75f, {255, 0, 0}}, colour_row{"jet_1", jet, 1.0f, {127, 0, 0}},
        colour_row{"hsv_0", hsv, 0.0f, {255, 0, 0}}, colour_row{"hsv_sixth", hsv, 1.0f / 6.0f, {255, 255, 0}},
        colour_row{"hsv_0_25", hsv, 0.25f, {127, 255, 0}}, colour_row{"hsv_0_5", hsv, 0.5f, {0, 255, 255}},
        colour_row{"hsv_0_75", hsv, 0.75f, {127, 0, 255}}, colour_row{"hsv_0_9", hsv, 0.9f, {255, 0, 153}},
        colour_row{"hsv_1", hsv, 1.0f, {255, 0, 0}}, colour_row{"ndvi_0", ndvi, 0.0f, {0, 0, 0}},
        colour_row{"ndvi_0_5", ndvi, 0.5f, {105, 0, 0}}, colour_row{"ndvi_0_6", ndvi, 0.6f, {255, 10, 0}},
        colour_row{"ndvi_0_75", ndvi, 0.75f, {255, 255, 0}}, colour_row{"ndvi_0_8125", ndvi, 0.8125f, {153, 255, 0}},
        colour_row{"ndvi_1", ndvi, 1.0f, {0, 105, 0}},
        // A NaN value, and a range of 0 above, at and below the bound.
        colour_row{"gray_inverted_nan_is_black", gray_inverted, nan, {0, 0, 0}},
        colour_row{"jet_nan", jet, nan, {127, 255, 127}}, colour_row{"ndvi_nan_is_black", ndvi, nan, {0, 0, 0}},
        colour_row{"ndvi_range_0_above_is_dark_green", ndvi, 0.7f, {0, 105, 0}, 0.5f, 0.5f},
        colour_row{"gray_inverted_range_0_at_is_black", gray_inverted, 0.5f, {0, 0, 0}, 0.5f, 0.5f},
        colour_row{"gray_inverted_range_0_below_is_white", gray_inverted, 0.2f, {255, 255, 255}, 0.5f, 0.5f},
        colour_row{"hot_infinity", hot, inf, {255, 255, 255}},
        colour_row{"hot_negative_range_mirrors", hot, 0.0f, {255, 255, 255}, 1.0f, 0.0f}),
    [](const auto& row) { return std::string(row.param.name); });

/// Values of T for a window from `min` spanning `span`: below, at, inside and above it, the type's ends, and for
/// floating types infinities and NaN; 21 of them, a 7 x 3 image.
template <typename T>
std::vector<T> window_values(double min, double span)
{
    std::vector<double> values;
    for (const double f :
         {-0.25, -0.01, 0.0, 0.1, 0.25, 1.0 / 6.0, 0.375, 0.5, 0.6, 0.75, 0.8125, 0.9, 0.99, 1.0, 1.01, 1.5}) {
        values.push_back(min + f * span);
    }
    values.push_back(0.0);
    values.push_back(static_cast<double>(std::numeric_limits<T>::max()));
    if constexpr (std::is_floating_point_v<T>) {
        values.insert(values.end(), {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()});
    } else {
        values.insert(values.end(), {min, min + span, 1.0});
    }
    std::vector<T> typed;
    for (const double v : values) {
        typed.push_back(static_cast<T>(v));
    }
    return typed;
}

struct window {
    double min;
    double span;
};

/// A window that the type's values fill with room on both sides.
template <typename T>
window window_for()
{
    if constexpr (std::is_same_v<T, unsigned char>) {
        return {100, 100};
    } else if constexpr (std::is_same_v<T, unsigned short>) {
        return {1000, 30000};
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        return {1000000, 3000000000.0};
    } else {
        return {-0.5, 2.0};
    }
}

class ColormapReference : public GpuTest, public ::testing::WithParamInterface<element_pair> {};

template <typename T, typename U>
void expect_every_map_matches_reference()
{
    const window w = window_for<T>();
    const std::vector<T> values = window_values<T>(w.min, w.span);
    const auto input = make_buffer<T>(7, 3, 1, values);
    const auto output = make_buffer<U>(7, 3, 3, {});
    const auto min = static_cast<float>(w.min);
    for (const float range : {1.0f, 0.0f, -1.0f, nan}) {
        const float max = min + range * static_cast<float>(w.span);
        for (const ColorMapType map : all_maps) {
            SCOPED_TRACE("map " + std::to_string(static_cast<int>(map)) + ", range " + text(range));
            apply_colormap(input, output, min, max, map);
            const std::vector<U> got = values_of(*output);
            for (std::size_t p = 0; p < values.size(); ++p) {
                const auto want = colormap_reference::pixel<T, U>(map, values[p], min, max);
                for (std::size_t c = 0; c < 3; ++c) {
                    EXPECT_TRUE(matches_reference(MathType::add, got[3 * p + c], want[c]))  // bit for bit
                        << text(values[p]) << " channel " << c << " gave " << text(got[3 * p + c]) << ", expected "
                        << text(want[c]);
                }
            }
        }
    }
}

TEST_P(ColormapReference, EveryMapOfThePairAsItsFormulasSay)
{
    with_element_pair(GetParam(), [](auto input, auto output) {
        expect_every_map_matches_reference<typename decltype(input)::type, typename decltype(output)::type>();
    });
}

INSTANTIATE_TEST_SUITE_P(Pairs, ColormapReference, ::testing::ValuesIn(all_element_pairs()), element_pair_name);

struct lower_bound_row {
    const char* name;
    element_kind input;
    float min;
    double lower;
};

class ColormapLowerBound : public ::testing::TestWithParam<lower_bound_row> {};

TEST_P(ColormapLowerBound, RoundsHalvesUpAndSaturatesToTheInputType)
{
    const lower_bound_row& row = GetParam();
    with_element_type(row.input, [&](auto input) {
        using T = typename decltype(input)::type;
        EXPECT_EQ(static_cast<double>(detail::colormap_lower_bound<T>(row.min)), row.lower);
    });
}

INSTANTIATE_TEST_SUITE_P(Bounds, ColormapLowerBound,
                         ::testing::Values(lower_bound_row{"u8_negative", u8, -3.7f, 0},
                                           lower_bound_row{"u8_half_rounds_up", u8, 2.5f, 3},
                                           lower_bound_row{"u8_below_half", u8, 254.4f, 254},
                                           lower_bound_row{"u8_above_the_type", u8, 300.0f, 255},
                                           lower_bound_row{"u8_nan", u8, nan, 0},
                                           lower_bound_row{"u16_above_the_type", u16, 70000.0f, 65535},
                                           lower_bound_row{"u32_above_the_type", u32, 4294967296.0f, 4294967295.0},
                                           lower_bound_row{"f32_as_passed", f32, 2.4f, 2.4f},
                                           lower_bound_row{"f64_widened", f64, 2.4f, static_cast<double>(2.4f)}),
                         [](const auto& row) { return std::string(row.param.name); });

class ColormapGpu : public GpuTest {};

TEST_F(ColormapGpu, FullChannelStoresTheLargestValueOfEachOutputType)
{
    const std::vector<float> one{1.0f};
    EXPECT_EQ((coloured<float, unsigned char>(one, 0, 1, gray)[0]), 255);
    EXPECT_EQ((coloured<float, unsigned short>(one, 0, 1, gray)[0]), 65535);
    EXPECT_EQ((coloured<float, unsigned int>(one, 0, 1, gray)[0]), 4294967295u);
    EXPECT_EQ((coloured<float, float>(one, 0, 1, gray)[0]), 3.4028235e38f);
    // A double output as a float one: the largest double would be infinity in the kernels' single precision.
    EXPECT_EQ((coloured<float, double>(one, 0, 1, gray)[0]), static_cast<double>(3.4028235e38f));
    EXPECT_EQ(detail::colormap_output_maximum<double>(), 3.4028235e38f);
    EXPECT_EQ(detail::colormap_output_maximum<unsigned int>(), 4294967296.0f);
}

TEST_F(ColormapGpu, RangeComesFromTheBoundsAsPassedNotFromTheRoundedLowerBound)
{
    // Lower bound 2 and range 10 (12.4 - 2.4): 2 is black, 3 a tenth, 7 a half.
    const auto grays = coloured<unsigned char, unsigned char>({2, 3, 7, 1}, 2.4f, 12.4f, gray);
    EXPECT_EQ((std::vector<unsigned char>{grays[0], grays[3], grays[6], grays[9]}),
              (std::vector<unsigned char>{0, 25, 127, 0}));
}

TEST_F(ColormapGpu, ValuesOutsideTheWindowTakeTheNearerEnd)
{
    const auto grays = coloured<unsigned int, unsigned char>({5, 200}, 100.0f, 150.0f, gray);
    EXPECT_EQ(grays[0], 0);
    EXPECT_EQ(grays[3], 255);
}

TEST_F(ColormapGpu, ByNameSelectsTheMapOfThatName)
{
    const auto input = make_buffer<float>(2, 1, 1, {0.0f, 0.6f});
    const auto by_name = make_buffer<unsigned char>(2, 1, 3, {});
    const auto by_type = make_buffer<unsigned char>(2, 1, 3, {});
    for (const auto& [name, type] : c_colormapNames) {
        SCOPED_TRACE(name);
        apply_colormap(input, by_name, 0.0f, 1.0f, name);
        apply_colormap(input, by_type, 0.0f, 1.0f, type);
        EXPECT_EQ(values_of(*by_name), values_of(*by_type));
    }
    EXPECT_EQ(c_colormapNames.size(), 7U);
    EXPECT_EQ(c_colormapNames.at("red_yellow"), red_yellow);
    for (const char* unknown : {"redyellow", "Gray", ""}) {
        test::expect_refusal<common::exception_invalid_argument>(
            [&] { apply_colormap(input, by_name, 0.0f, 1.0f, std::string(unknown)); },
            "Apply Colormap got unknown colormap name!");
    }
}

/// A call that must be refused, with what the output's stream log shows afterwards.
struct refusal_row {
    const char* name;
    std::function<void(const std::function<void()>&)> expect;
    std::function<std::shared_ptr<hd::IGenericData>(cudaStream_t)> input;
    std::function<std::shared_ptr<hd::IGenericData>(cudaStream_t)> output;
    ColorMapType type;
    std::vector<operation_kind> queued;  // on the output's stream, by the call
};

template <typename E>
std::function<void(const std::function<void()>&)> refusal(const char* message)
{
    return [message](const std::function<void()>& call) { test::expect_refusal<E>(call, message); };
}

template <typename T>
std::function<std::shared_ptr<hd::IGenericData>(cudaStream_t)> image(std::uint64_t columns, std::uint64_t rows,
                                                                     std::uint64_t channels)
{
    return [=](cudaStream_t stream) {
        return std::shared_ptr<hd::IGenericData>(make_buffer<T>(
            columns, rows, channels, std::vector<T>(columns * rows * channels, static_cast<T>(9)), gpu_args(stream)));
    };
}

class ColormapRefusals : public GpuTest, public ::testing::WithParamInterface<refusal_row> {};

TEST_P(ColormapRefusals, InTheirOrderWithTheOutputUnchanged)
{
    const refusal_row& row = GetParam();
    const cudaStream_t input_stream = new_stream();
    const cudaStream_t output_stream = new_stream();
    const auto input = row.input(input_stream);
    const auto output = row.output(output_stream);
    input->get_const_device_anonymous();
    output->get_const_device_anonymous();
    const auto content = peek_device(*output);
    const std::size_t before = halvex_cuda::stream_operations(output_stream).size();
    row.expect([&] { apply_colormap(input, output, 0.0f, 1.0f, row.type); });
    std::vector<operation_kind> queued;
    const auto log = halvex_cuda::stream_operations(output_stream);
    for (std::size_t i = before; i < log.size(); ++i) {
        queued.push_back(log[i].kind);
    }
    EXPECT_EQ(queued, row.queued);
    EXPECT_EQ(peek_device(*output), content);
}

INSTANTIATE_TEST_SUITE_P(
    Order, ColormapRefusals,
    ::testing::Values(
        refusal_row{"source_type_first",
                    refusal<common::exception_cast_error_dynamic>(source_refusal),
                    image<short>(4, 3, 1),
                    image<int>(4, 3, 3),
                    gray,
                    {}},
        refusal_row{"destination_type",
                    refusal<common::exception_cast_error_dynamic>(destination_refusal),
                    image<float>(4, 3, 1),
                    image<int>(4, 3, 3),
                    gray,
                    {}},
        refusal_row{
            "input_channels_before_output_channels",
            refusal<common::exception_invalid_argument>("Apply Colormap got input image with channel count != 1!"),
            image<float>(4, 3, 3),
            image<unsigned char>(4, 3, 1),
            gray,
            {}},
        refusal_row{
            "output_channels",
            refusal<common::exception_invalid_argument>("Apply Colormap got output image with channel count != 3!"),
            image<float>(4, 3, 1),
            image<unsigned char>(4, 3, 4),
            gray,
            {}},
        refusal_row{"spatial_size",
                    refusal<common::exception_invalid_argument>(
                        "Apply Colormap got input and output images with non-matching spatial dimensions!"),
                    image<float>(640, 480, 1),
                    image<unsigned char>(480, 640, 3),
                    gray,
                    {}},
        refusal_row{"type_7_after_the_wait",
                    refusal<common::exception_enum_not_handled>("Invalid/Unknown colormap type selected!"),
                    image<float>(4, 3, 1),
                    image<unsigned char>(4, 3, 3),
                    ColorMapType{7},
                    {operation_kind::event_wait}},
        refusal_row{"type_minus_1_after_the_wait",
                    refusal<common::exception_enum_not_handled>("Invalid/Unknown colormap type selected!"),
                    image<float>(4, 3, 1),
                    image<unsigned char>(4, 3, 3),
                    ColorMapType{-1},
                    {operation_kind::event_wait}},
        refusal_row{
            "channels_before_type",
            refusal<common::exception_invalid_argument>("Apply Colormap got input image with channel count != 1!"),
            image<float>(4, 3, 2),
            image<unsigned char>(4, 3, 3),
            ColorMapType{7},
            {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ColormapGpu, RefusesImagesWhoseThreeChannelsTheKernelsCannotIndex)
{
    const cudaStream_t stream = new_stream();
    constexpr std::uint64_t largest = 1431655765;  // three times this is the last count below 2^32
    const auto call = [&](std::uint64_t pixels) {
        apply_colormap(unreachable<float>(pixels, 1, 1, stream), unreachable<unsigned char>(pixels, 1, 3, stream), 0.0f,
                       1.0f, gray);
    };
    test::expect_refusal<common::exception_invalid_argument>([&] { call(largest + 1); },
                                                             "Apply Colormap cannot process data - Buffer too large!");
    test::expect_refusal<common::exception_not_implemented>([&] { call(largest); }, unreachable_memory::message);
    EXPECT_EQ(halvex_cuda::stream_operations(stream).size(), 0U);
}

TEST_F(ColormapGpu, ImageWithoutPixelsLaunchesNothing)
{
    const cudaStream_t stream = new_stream();
    const auto input = make_buffer<float>(0, 3, 1, {}, gpu_args(stream));
    const auto output = make_buffer<unsigned char>(0, 3, 3, {}, gpu_args(stream));
    apply_colormap(input, output, 0.0f, 1.0f, jet);
    EXPECT_EQ(halvex_cuda::count_operations(stream, operation_kind::kernel), 0U);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::colormap_test
