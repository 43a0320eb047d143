// The threshold on the GPU: the contract of every GPU operation, its worked rows, every kernel, the order of its
// refusals and the size limit.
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
#include <halvex/cuda/computation/threshold.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "classification_support.hpp"
#include "contract/operation_contract.hpp"
#include "cube_math_reference.hpp"
#include "element_pairs.hpp"
#include "gpu_buffers.hpp"
#include "unreachable_memory.hpp"

namespace halvex::cuda::computation::testing::threshold_test {
namespace {
namespace data = halvex::data;  // not halvex::cuda::data, which another source of the batch may open
using halvex_cuda::operation_kind;

// The first four texts stand in the order in which the refusal rows expect the checks: source
// type, destination type, channels, size. count_refusal is tested apart, with buffers that agree
// in type, channels and size.
constexpr const char* source_refusal = "Invalid datatype encountered for source data in Threshold operator!";
constexpr const char* destination_refusal = "Invalid datatype encountered for destination data in Threshold operator!";
constexpr const char* channel_refusal =
    "Range operator cannot process data - Input or output have more than one channel!";
constexpr const char* size_refusal =
    "Range operator cannot process data - Input and output don't have matching spatial resolution!";
constexpr const char* count_refusal = "Threshold operator cannot process data - Buffer too large!";

// Highpass at 5 with default 0 turns the input 0 to 11 into six zeros followed by 6 to 11.
operation_contract threshold_contract()
{
    constexpr const char* no_device = "MemoryHostTyped has no device pointer to get!";
    constexpr const char* no_stream = "MemoryHostTyped has no cuda stream to get!";
    operation_contract contract;
    contract.name = "compute_threshold";
    // Elements 0 to 11 above 5 pass; a fill with byte 1 lets none pass.
    contract.roles = {{"in", false, source_refusal, no_device,
                       [](const data::MemoryFactory::FactoryArgs& args) {
                           std::vector<double> values(12);
                           for (std::size_t i = 0; i < values.size(); ++i) {
                               values[i] = static_cast<double>(i);
                           }
                           return std::shared_ptr<data::IGenericData>(buffer_of<unsigned char>(4, 3, 1, values, args));
                       }},
                      {"out", true, destination_refusal, no_stream, [](const data::MemoryFactory::FactoryArgs& args) {
                           // The call can only give 0 or an input above 5, so an element still at
                           // -1 was not written.
                           return std::shared_ptr<data::IGenericData>(filled_buffer<float>(4, 3, 1, -1.0f, args));
                       }}};
    contract.call = [](const std::vector<std::shared_ptr<data::IGenericData>>& buffers) {
        compute_threshold(buffers[0], buffers[1], 5.0, 0.0, false);
    };
    // The host route is expected to end with the stream message, the one listed for the output,
    // and not with the device pointer message listed for the input.
    contract.host_route_refusal = no_stream;
    return contract;
}

INSTANTIATE_TEST_SUITE_P(Threshold, OperationContract, ::testing::Values(threshold_contract()), contract_name);

/// One row: a one-row image of `input` in T thresholded into U gives `expected`.
struct threshold_case {
    const char* name;
    element_kind in;
    element_kind out;
    // True passes the elements below the threshold, false those above it. Both comparisons are
    // strict, so an element equal to the threshold gets defaultto in either mode, and so does
    // every element when the element or the threshold is NaN.
    bool lowpass;
    // Expected to be converted to the input's element type before comparing. For u8 input 100.7
    // acts as 100, so lowpass keeps 99 but replaces 100, and 0.8 acts as 0, so lowpass replaces
    // everything while highpass keeps whatever is not zero.
    double threshold;
    // Expected to be converted to the output's element type: 0.8 is written to u8 as 0, and 300.7
    // becomes 300, whose low eight bits are 44.
    double defaultto;
    std::vector<double> input;
    std::vector<double> expected;
};

class ThresholdRows : public GpuTest, public ::testing::WithParamInterface<threshold_case> {};

TEST_P(ThresholdRows, GiveTheirElements)
{
    const threshold_case& row = GetParam();
    // The element kinds are run-time values of the row; the two nested calls turn them into the
    // types T and U that the buffers need.
    with_element_type(row.in, [&](auto in_tag) {
        with_element_type(row.out, [&](auto out_tag) {
            using T = typename decltype(in_tag)::type;
            using U = typename decltype(out_tag)::type;
            const std::uint64_t n = row.input.size();
            const auto in = buffer_of<T>(n, 1, 1, row.input);
            // Starting from 1 exposes an unwritten element wherever the row expects something
            // other than 1.
            const auto out = filled_buffer<U>(n, 1, 1, U{1});
            compute_threshold(in, out, row.threshold, row.defaultto, row.lowpass);
            expect_same_values(doubles_of(*out), row.expected);
        });
    });
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
const double float_07 = static_cast<double>(0.7f);
const double float_08 = static_cast<double>(0.8f);
// The next float below 0.7f. With threshold 0.7 it must pass lowpass while 0.7f itself is
// replaced; a comparison in double would let 0.7f pass too, as it lies just under 0.7.
const double below_float_07 = static_cast<double>(std::nextafter(0.7f, 0.0f));
using enum element_kind;

// The built-in fall-back plug-in's node: lowpass, threshold and default value 0.8.
const std::vector<double> fall_back_in{0.5, float_08, 0.9, nan, -3};
// Only 0.5 and -3 lie below the threshold 0.8f and pass. The element 0.8f equals it, 0.9 is above
// it and NaN compares false, so all three become the default, 0.8f.
const std::vector<double> fall_back_out{0.5, float_08, float_08, float_08, -3};

// Integer conversions keep the low bits: 70000 into u16 is 70000 - 65536 = 4464, threshold 65539
// acts as 3 on u16, threshold 4294967301 as 5 on u32, and -1 becomes the largest value of the
// type. Default values that have no such bits give 0, as 1e20 into u32 and NaN into u16 do. Into
// float, 16777217 rounds to 16777216 because a float has 24 significant bits, and 1e300 becomes
// infinity.
INSTANTIATE_TEST_SUITE_P(
    Rows, ThresholdRows,
    ::testing::Values(
        threshold_case{"equal_to_threshold_lowpass", f32, f32, true, 2, 9, {2, 1, 3}, {9, 1, 9}},
        threshold_case{"equal_to_threshold_highpass", f32, f32, false, 2, 9, {2, 1, 3}, {9, 9, 3}},
        threshold_case{"nan_element_lowpass", f32, f32, true, 2, 9, {nan, 1}, {9, 1}},
        threshold_case{"nan_element_highpass", f64, f64, false, 0, 9, {nan, 1}, {9, 1}},
        threshold_case{"nan_threshold_lowpass", f32, f32, true, nan, 9, {1, -1e30, 1e30}, {9, 9, 9}},
        threshold_case{"nan_threshold_highpass", f64, f32, false, nan, 9, {1, -1e300, 1e300}, {9, 9, 9}},
        threshold_case{
            "float_0_7_as_nearest_float", f32, f32, true, 0.7, 9, {float_07, below_float_07}, {9, below_float_07}},
        threshold_case{"u8_100_7_lowpass_as_100", u8, u8, true, 100.7, 7, {0, 99, 100, 101, 255}, {0, 99, 7, 7, 7}},
        threshold_case{
            "u8_100_7_highpass_as_100", u8, u8, false, 100.7, 7, {0, 99, 100, 101, 255}, {7, 7, 7, 101, 255}},
        threshold_case{"u8_0_8_lowpass_replaces_every_element", u8, u8, true, 0.8, 7, {0, 1, 255}, {7, 7, 7}},
        threshold_case{"u8_0_8_highpass_passes_non_zero", u8, u8, false, 0.8, 7, {0, 1, 255}, {7, 1, 255}},
        threshold_case{"defaultto_0_8_into_u8_is_0", f32, u8, true, 0.5, 0.8, {1, 2}, {0, 0}},
        threshold_case{"u8_minus_1_is_255", u8, u8, true, -1, 7, {0, 254, 255}, {0, 254, 7}},
        threshold_case{"float_300_7_into_u8_keeps_low_bits", f32, u8, false, -10, 1, {300.7, -5.0}, {44, 0}},
        threshold_case{"float_70000_into_u16_keeps_low_bits", f32, u16, false, -10, 1, {70000}, {4464}},
        threshold_case{"u16_300_into_u8_keeps_low_bits", u16, u8, false, 0, 1, {300}, {44}},
        threshold_case{"u32_16777217_into_float_rounds", u32, f32, false, 0, 1, {16777217}, {16777216}},
        threshold_case{"fall_back_configuration", f32, f32, true, 0.8, 0.8, fall_back_in, fall_back_out},
        threshold_case{"defaultto_300_7_into_u8_keeps_low_bits", f32, u8, false, 1e30, 300.7, {1}, {44}},
        threshold_case{"defaultto_minus_1_into_u16_keeps_low_bits", f32, u16, false, 1e30, -1, {1}, {65535}},
        threshold_case{"defaultto_beyond_int32_into_u8_is_0", f32, u8, false, 1e30, 3e9, {1}, {0}},
        threshold_case{"defaultto_3e9_into_u32", f32, u32, false, 1e30, 3e9, {1}, {3e9}},
        threshold_case{"defaultto_minus_1_into_u32_keeps_low_bits", f32, u32, false, 1e30, -1, {1}, {4294967295.0}},
        threshold_case{"defaultto_beyond_int64_into_u32_is_0", f32, u32, false, 1e30, 1e20, {1}, {0}},
        threshold_case{"defaultto_nan_into_u16_is_0", f32, u16, false, 1e30, nan, {1}, {0}},
        threshold_case{"defaultto_into_double_unchanged", f32, f64, false, 1e30, 0.1, {1}, {0.1}},
        threshold_case{"defaultto_beyond_float_into_float_is_infinite", f32, f32, false, 1e30, 1e300, {1}, {inf}},
        threshold_case{"threshold_beyond_int32_into_u8_is_0", u8, u8, true, 3e9, 7, {0, 5}, {7, 7}},
        threshold_case{"threshold_into_u16_keeps_low_bits", u16, u16, false, 65539, 7, {3, 4}, {7, 4}},
        threshold_case{"threshold_into_u32_keeps_low_bits", u32, u32, false, 4294967301.0, 7, {5, 6}, {7, 6}}),
    [](const auto& row) { return std::string(row.param.name); });

class ThresholdKernels : public GpuTest, public ::testing::WithParamInterface<element_pair> {};

// Runs each input and output type pair through both modes. The inputs fit every element type, 200
// being within u8, and the default 7 is not among them, so a replaced element cannot be taken for
// a passed one.
TEST_P(ThresholdKernels, BothModesOfThePairPassTheirSide)
{
    with_element_pair(GetParam(), [&](auto in_tag, auto out_tag) {
        using T = typename decltype(in_tag)::type;
        using U = typename decltype(out_tag)::type;
        const auto in = buffer_of<T>(5, 1, 1, {0, 1, 2, 3, 200});
        const auto out = filled_buffer<U>(5, 1, 1, U{1});
        compute_threshold(in, out, 2, 7, true);
        expect_same_values(doubles_of(*out), {0, 1, 7, 7, 7});
        // Writes over the lowpass result in the same buffer. Only the element equal to the
        // threshold 2 is 7 both times; the other four must change, so a second call that did
        // nothing would fail.
        compute_threshold(in, out, 2, 7, false);
        expect_same_values(doubles_of(*out), {7, 7, 7, 3, 200});
    });
}

INSTANTIATE_TEST_SUITE_P(TypePairs, ThresholdKernels, ::testing::ValuesIn(all_element_pairs()), element_pair_name);

/// Buffers of a refusal row; `nullptr` makers stand for a valid one-channel 3 x 2 float image.
struct refusal_case {
    const char* name;
    // Makers instead of finished buffers, so that the buffers are created in the test body and not
    // while the rows are being registered.
    std::function<std::shared_ptr<data::IGenericData>()> in;
    std::function<std::shared_ptr<data::IGenericData>()> out;
    const char* message;
    bool cast_error;  // exception_cast_error_dynamic, else exception_invalid_argument
};

std::shared_ptr<data::IGenericData> floats(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels)
{
    return filled_buffer<float>(columns, rows, channels, 5.0f);
}

// GenericData::create takes rows before columns, the reverse of this helper and of filled_buffer,
// so the first two arguments are swapped here.
std::shared_ptr<data::IGenericData> shorts(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels)
{
    return data::GenericData<short>::create(rows, columns, channels, gpu_args());
}

class ThresholdRefusals : public GpuTest, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(ThresholdRefusals, FirstFailingCheckWinsAndNothingIsQueued)
{
    const refusal_case& row = GetParam();
    const auto in = row.in ? row.in() : floats(3, 2, 1);
    const auto out = row.out ? row.out() : floats(3, 2, 1);
    const auto content = static_cast<const unsigned char*>(out->get_const_anonymous());
    // A copy, because content points at the buffer's own memory and would show a later write on
    // both sides of the comparison.
    const std::vector<unsigned char> before(content, content + out->totalBytes());
    const cudaStream_t stream = out->get_cuda_stream();
    // Counted after the output has been read, so any operation caused by making or reading the
    // buffer belongs to the baseline.
    const std::size_t queued = halvex_cuda::stream_operations(stream).size();
    const auto call = [&] { compute_threshold(in, out, 1.0, 0.0, true); };
    if (row.cast_error) {
        test::expect_refusal<common::exception_cast_error_dynamic>(call, row.message);
    } else {
        test::expect_refusal<common::exception_invalid_argument>(call, row.message);
    }
    // The total must not change at all, so the refusals have to come before any wait on the
    // input's stream as well as before the kernel.
    EXPECT_EQ(halvex_cuda::stream_operations(stream).size(), queued);
    const auto after = static_cast<const unsigned char*>(out->get_const_anonymous());
    EXPECT_EQ(std::vector<unsigned char>(after, after + out->totalBytes()), before);
}

// Most rows also break a later rule, which pins the order: a two-channel input with a 4 x 2 output
// must yield the channel message, not the size message. An output of zero channels gets the
// channel message too, so exactly one channel is required. The last two rows differ from the valid
// 3 x 2 image in one dimension each.
INSTANTIATE_TEST_SUITE_P(
    Order, ThresholdRefusals,
    ::testing::Values(refusal_case{"source_type_before_destination_type", [] { return shorts(3, 2, 1); },
                                   [] { return shorts(3, 2, 1); }, source_refusal, true},
                      refusal_case{"destination_type_before_channels", [] { return floats(3, 2, 2); },
                                   [] { return shorts(3, 2, 2); }, destination_refusal, true},
                      refusal_case{"input_channels_before_size", [] { return floats(3, 2, 2); },
                                   [] { return floats(4, 2, 1); }, channel_refusal, false},
                      refusal_case{"output_of_zero_channels", nullptr, [] { return floats(3, 2, 0); }, channel_refusal,
                                   false},
                      refusal_case{"output_of_two_channels_before_size", nullptr, [] { return floats(3, 5, 2); },
                                   channel_refusal, false},
                      refusal_case{"columns", nullptr, [] { return floats(4, 2, 1); }, size_refusal, false},
                      refusal_case{"rows", nullptr, [] { return floats(3, 1, 1); }, size_refusal, false}),
    [](const auto& row) { return std::string(row.param.name); });

class ThresholdEmpty : public GpuTest {};

// Zero columns by three rows is a valid call and not a refusal: it must return normally.
TEST_F(ThresholdEmpty, WritesNothingAndLaunchesNothing)
{
    const cudaStream_t stream = new_stream();
    const auto in = make_buffer<float>(0, 3, 1, {}, gpu_args(stream));
    const auto out = make_buffer<unsigned char>(0, 3, 1, {}, gpu_args(stream));
    compute_threshold(in, out, 1.0, 0.0, true);
    EXPECT_EQ(halvex_cuda::count_operations(stream, operation_kind::kernel), 0U);
    // CUDA reports a launch over an empty grid as an error, and cudaGetLastError would return it
    // here, so this also catches a launch that failed without being recorded as a kernel.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

struct size_case {
    const char* name;
    std::uint64_t columns;
    std::uint64_t rows;
    // False does not mean that the call succeeds: it passes the size check and then fails on its
    // first access to the unreachable memory.
    bool refused;
};

class ThresholdSizeLimit : public GpuTest, public ::testing::WithParamInterface<size_case> {};

// Tells the two outcomes apart by the exception. Sizes of 2 to the 32 elements need no real
// allocation, since the buffers only report their byte count and throw when a pointer is asked
// for.
TEST_P(ThresholdSizeLimit, RefusesWhatThirtyTwoBitIndicesCannotReachBeforeAnyDevicePointer)
{
    const size_case& row = GetParam();
    const cudaStream_t stream = new_stream();
    const auto in = unreachable<float>(row.columns, row.rows, 1, stream);
    const auto out = unreachable<float>(row.columns, row.rows, 1, stream);
    const auto call = [&] { compute_threshold(in, out, 1.0, 0.0, true); };
    if (row.refused) {
        // Getting this exception rather than the one from unreachable_memory shows that the count
        // was checked before a pointer was requested.
        test::expect_refusal<common::exception_invalid_argument>(call, count_refusal);
    } else {
        test::expect_refusal<common::exception_not_implemented>(call, unreachable_memory::message);
    }
    // Holds for accepted sizes too: the pointers must be obtained before anything is queued, or
    // the failed access would leave work behind on the stream. Zero is the right baseline because
    // the stream is new and the buffers queue nothing.
    EXPECT_EQ(halvex_cuda::stream_operations(stream).size(), 0U);
}

constexpr std::uint64_t two_to_32 = std::uint64_t{1} << 32;

// The limit lies 256 below 2 to the 32. Adding 255 to the largest accepted count gives 4294967295,
// which still fits 32 bits; one element more gives 4294967296, which wraps to 0. The last row
// reaches 2 to the 32 only as a product, 65536 x 65536, which 32-bit arithmetic would turn into 0
// and mistake for an empty image.
INSTANTIATE_TEST_SUITE_P(Sizes, ThresholdSizeLimit,
                         ::testing::Values(size_case{"largest_count", two_to_32 - 256, 1, false},
                                           size_case{"count_whose_blocks_wrap", two_to_32 - 255, 1, true},
                                           size_case{"product_of_2_to_32", 65536, 65536, true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::cuda::computation::testing::threshold_test
