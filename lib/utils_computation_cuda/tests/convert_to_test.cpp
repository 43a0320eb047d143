// Element-type conversion: the contract, every launcher against the host reference, worked rows on the GPU and the
// host paths, the grid stride, and what the GPU path makes of other element types and of oversized buffers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/convert_to.hpp>
#include <halvex/cuda/data/cuda_memory_pool.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "contract/operation_contract.hpp"
#include "cube_math_reference.hpp"
#include "element_pairs.hpp"
#include "gpu_buffers.hpp"
#include "unreachable_memory.hpp"
#include "value_text.hpp"

namespace halvex::cuda::computation::testing::convert_to_test {
namespace {
using enum element_kind;

// NaN compares unequal to 1.0f, so this factor takes the scaled branch and turns every product
// into NaN.
constexpr float nan_factor = std::numeric_limits<float>::quiet_NaN();

// Describes convertTo to the shared contract suite: one input role, the outcome expected for each
// departure from a good input, and a callback that makes the call on the buffers the suite hands
// over.
operation_contract convert_to_contract()
{
    // The 24 elements of the 4 x 3 x 2 image follow 3 * i modulo 16, so neighbours always differ
    // and no value exceeds 15.
    buffer_role input{
        "input", false, "", "", [](const halvex::data::MemoryFactory::FactoryArgs& args) {
            return std::shared_ptr<halvex::data::IGenericData>(make_buffer<unsigned short>(
                4, 3, 2, {0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15, 2, 5}, args));
        }};
    // Only a null input is refused, and its message is part of the contract. A read-only view and
    // host memory are both accepted as inputs.
    input.departures = {
        {"null", refused_as<common::exception_invalid_argument>("convertTo called without input data!")},
        {"read_only_view", {departure::outcome::accepted, {}}},
        {"short_elements", {departure::outcome::ignored, {}}},
        {"host_memory", {departure::outcome::accepted, {}}}};
    operation_contract contract;
    contract.name = "convertTo";
    contract.roles = {input};
    // The factor 0.5 differs from 1, so the contract runs exercise the scaled conversion and not
    // the plain copy.
    contract.create = [](const std::vector<std::shared_ptr<halvex::data::IGenericData>>& buffers) {
        return convertTo<float>(buffers[0], 0.5f);
    };
    return contract;
}

INSTANTIATE_TEST_SUITE_P(ConvertTo, OperationContract, ::testing::Values(convert_to_contract()), contract_name);

/// The values a conversion from T must get right: both ends of every narrower type, rounding and truncation
/// edges, and for floating types values outside every integer range, infinities and NaN.
template <typename T>
std::vector<T> conversion_values()
{
    std::vector<T> values = edge_values<T>();
    if constexpr (std::is_floating_point_v<T>) {
        // The values sit in pairs around limits: 65535.9 still truncates to 65535 while 65536.0 is
        // the first value past 16 bits. 2147483648 and 4294967296 are the first past signed and
        // unsigned 32 bits, and 1e-40 is subnormal as a float.
        for (const double v : {3.9, -3.7, 200.7, 65535.9, 65536.0, 2147483648.0, 4294967296.0, 5e9, -5e9, 1e-40}) {
            values.push_back(static_cast<T>(v));
        }
    }
    // Only double can hold these values. 3.4028235677973366e38 lies halfway between the largest
    // float and 2^128 and rounds to infinity; the next double below it, 3.4028235677973362e38,
    // rounds back to the largest float.
    if constexpr (std::is_same_v<T, double>) {
        // Beyond the float range, and at the edge where rounding to float overflows.
        values.insert(values.end(), {1e300, -1e300, 3.4028235677973366e38, 3.4028235677973362e38});
    }
    return values;
}

class ConvertToReference : public GpuTest, public ::testing::WithParamInterface<element_pair> {};

// Converts one row of edge values from T to U under each factor and compares every element with a
// result computed on the host by the reference functions.
template <typename T, typename U>
void expect_pair_matches_reference()
{
    const std::vector<T> values = conversion_values<T>();
    const auto input = make_buffer<T>(values.size(), 1, 1, values);
    // 1.0000001f becomes the float just above 1, so it must take the scaled path although it
    // hardly changes a value. A shortcut that treated it as 1 would show for wide integers, which
    // the scaled path rounds to float first.
    for (const float factor : {1.0f, 1.0000001f, 2.0f, 0.5f, -1.0f, 1.0f / 4095.0f, nan_factor}) {
        SCOPED_TRACE("factor " + text(factor));
        // The cast gives null both when convertTo returns null and when the result holds another
        // element type, so the assertion below covers both before the result is read.
        const auto result = std::dynamic_pointer_cast<halvex::data::GenericData<U>>(convertTo<U>(input, factor));
        ASSERT_NE(result, nullptr);
        const std::vector<U> got = values_of(*result);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Exactly 1 converts straight from T to U, so a 32-bit 16777217 stays whole for an
            // integer output. Any other factor, NaN included, goes through float first, where the
            // same value becomes 16777216 before it is multiplied.
            const U want = factor == 1.0f ? reference::convert<U>(values[i])
                                          : reference::convert<U>(reference::convert<float>(values[i]) * factor);
            EXPECT_TRUE(matches_reference(MathType::add, got[i], want))  // bit for bit, any NaN for a NaN
                << text(values[i]) << " gave " << text(got[i]) << ", expected " << text(want);
        }
    }
}

TEST_P(ConvertToReference, EveryElementAsTheConversionTablesSay)
{
    // The parameter is a pair of run-time enum values. The helper calls the lambda with two tag
    // objects whose nested type names the element types, which is how the template gets its T and
    // U.
    with_element_pair(GetParam(), [](auto input, auto output) {
        expect_pair_matches_reference<typename decltype(input)::type, typename decltype(output)::type>();
    });
}

INSTANTIATE_TEST_SUITE_P(Pairs, ConvertToReference, ::testing::ValuesIn(all_element_pairs()), element_pair_name);

/// One element converted by the GPU path, and by the host path of OpenCV, which rounds and saturates.
struct conversion_row {
    const char* name;
    element_kind input;
    element_kind output;
    // Held as double so that one row type serves every element type; convert_one casts it to the
    // input's type. The NaN row has a floating input, because casting NaN to an integer is
    // undefined.
    double value;
    float factor;
    double gpu;
    /// Absent where the host conversion's own rule is not this unit's to pin (see conversion_row's uses).
    std::optional<double> host;
};

// Does not build on GpuTest as the other fixtures here do: the test asks gpu_route() itself and
// still has the host column to check when there is no GPU route.
class ConvertToRows : public ::testing::TestWithParam<conversion_row> {};

/// The single element of convertTo<U>(value of T, factor) in memory `type`, after checking the result's memory type.
double convert_one(const conversion_row& row, halvex::data::MemoryType type)
{
    // Two nested dispatches turn the row's run-time kinds into T and then U. Both lambdas return
    // double, so one signature serves every combination.
    return with_element_type(row.input, [&](auto input) {
        using T = typename decltype(input)::type;
        const auto source = make_buffer<T>(1, 1, 1, {static_cast<T>(row.value)}, gpu_args(std::nullopt, type));
        return with_element_type(row.output, [&](auto output) {
            using U = typename decltype(output)::type;
            const auto result = std::dynamic_pointer_cast<halvex::data::GenericData<U>>(
                convertTo<U>(source, row.factor));
            // An EXPECT and not an ASSERT, since ASSERT returns without a value and cannot be used
            // in a lambda that returns double. The null case is therefore left by hand below.
            EXPECT_NE(result, nullptr);
            if (!result) {
                // No row expects infinity, so the caller's comparison fails as well and a missing
                // result cannot pass as a value.
                return std::numeric_limits<double>::infinity();
            }
            EXPECT_EQ(result->getMemoryType(), source->getMemoryType());
            return static_cast<double>(values_of(*result).at(0));
        });
    });
}

void expect_value(double got, double want)
{
    // NaN is unequal to itself, so EXPECT_EQ would reject a correct NaN. All other values must
    // match exactly, without tolerance.
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << text(got);
    } else {
        EXPECT_EQ(got, want) << text(got) << " instead of " << text(want);
    }
}

TEST_P(ConvertToRows, GpuPathKeepsLowBitsHostPathSaturates)
{
    const conversion_row& row = GetParam();
    // Without a GPU route only the host expectation can be checked, and a row without one passes
    // with nothing converted.
    if (!gpu_route()) {
        if (row.host) {
            expect_value(convert_one(row, halvex::data::Host), *row.host);
        }
        return;
    }
    expect_value(convert_one(row, halvex::data::CudaOptimized), row.gpu);
    // Managed memory takes the host path even when a GPU is in use, so a single run checks both
    // columns of the row.
    if (row.host) {
        SCOPED_TRACE("managed memory: the host path");
        expect_value(convert_one(row, halvex::data::CudaManaged), *row.host);
    }
}

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// 300 is 256 + 44, so the GPU path keeps 44 where the host saturates to 255. 200.7 doubled is
// 401.4, truncated to 401, whose low byte is 145. 5e9 first clamps to 4294967295, whose low 16
// bits are 65535 and low 8 bits 255. 0.1 * 0.5 goes through float on the GPU and gives
// 0.05000000074505806, while the host keeps double precision.
INSTANTIATE_TEST_SUITE_P(
    Elements, ConvertToRows,
    ::testing::Values(conversion_row{"u16_300_to_u8", u16, u8, 300, 1.0f, 44, 255},
                      conversion_row{"u16_300_to_u8_almost_unscaled", u16, u8, 300, 1.0000001f, 44, 255},
                      conversion_row{"f32_200_7_doubled_to_u8", f32, u8, 200.7, 2.0f, 145, 255},
                      conversion_row{"f32_negative_to_u16", f32, u16, -3.7, 1.0f, 0, 0},
                      conversion_row{"f32_3_9_truncates_on_the_gpu", f32, u8, 3.9, 1.0f, 3, 4},
                      conversion_row{"f32_5e9_to_u32", f32, u32, 5e9, 1.0f, 4294967295.0, 4294967295.0},
                      // OpenCV's rounding to int overflows here on the host path.
                      conversion_row{"f32_5e9_to_u16", f32, u16, 5e9, 1.0f, 65535, std::nullopt},
                      conversion_row{"f32_5e9_to_u8", f32, u8, 5e9, 1.0f, 255, std::nullopt},
                      conversion_row{"f32_nan_to_u8", f32, u8, nan_value, 1.0f, 0, 0},
                      conversion_row{"nan_factor_to_f32", u16, f32, 7, nan_factor, nan_value, nan_value},
                      conversion_row{"nan_factor_to_u8", u16, u8, 7, nan_factor, 0, 0},
                      conversion_row{"u32_16777217_to_f32", u32, f32, 16777217, 1.0f, 16777216, 16777216},
                      conversion_row{"f64_scaled_has_single_precision", f64, f64, 0.1, 0.5f, 0.05000000074505806, 0.05},
                      conversion_row{"f64_unscaled_copies", f64, f64, 0.1, 1.0f, 0.1, 0.1}),
    [](const auto& row) { return std::string(row.param.name); });

class ConvertToGpu : public GpuTest {};

TEST_F(ConvertToGpu, ResultHasTheInputsDimensionsInLayoutOneWhateverTheInputsLayout)
{
    // Six different values, so any rearrangement of the elements during the conversion would show
    // in the final comparison.
    const std::vector<float> values{1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
    const auto plain = make_buffer<float>(3, 2, 1, values);
    // Shares the memory block of plain and only describes it in another layout, with the sizes
    // passed as 2 and 3. The result is still expected to have 3 columns and 2 rows.
    const auto reordered = halvex::data::GenericData<float>::create(2, 3, 1, plain->memory(), false,
                                                                    halvex::data::ColumnRowChannel);
    // The same image once as a writable buffer and once frozen, since convertTo has to treat both
    // alike.
    const std::shared_ptr<const halvex::data::IGenericData> inputs[] = {reordered, reordered->freeze()};
    for (const auto& input : inputs) {
        const auto result = std::dynamic_pointer_cast<halvex::data::GenericData<float>>(convertTo<float>(input, 1.0f));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getColumns(), 3U);
        EXPECT_EQ(result->getRows(), 2U);
        EXPECT_EQ(result->getChannels(), 1U);
        EXPECT_EQ(result->getMemoryType(), halvex::data::CudaOptimized);
        EXPECT_EQ(result->getMemoryLayout(), halvex::data::RowColumnChannel);
        EXPECT_NE(result->memory(), plain->memory()) << "a new buffer, also for an unscaled copy";
        EXPECT_EQ(values_of(*result), values) << "elements in the input's storage order";
    }
}

TEST_F(ConvertToGpu, LaunchersCoverCountsBeyondOneGridStride)
{
    constexpr unsigned int n = 524289;  // one element past what the grid's threads reach in one step
    std::vector<unsigned short> values(n);
    for (unsigned int i = 0; i < n; ++i) {
        // The product wraps at 16 bits: index 524287 holds 65529, which gives 16382.25 when scaled
        // by 0.25 and 249 as its low byte.
        values[i] = static_cast<unsigned short>(i * 7u);
    }
    // Input and output live on different streams, so each launcher must make the output stream
    // wait for the input's work. The two calls below therefore leave exactly two event waits.
    const cudaStream_t input_stream = new_stream();
    const cudaStream_t output_stream = new_stream();
    const auto input = make_buffer<unsigned short>(n, 1, 1, values, gpu_args(input_stream));
    const auto scaled = make_buffer<float>(n, 1, 1, {}, gpu_args(output_stream));
    const auto plain = make_buffer<unsigned char>(n, 1, 1, {}, gpu_args(output_stream));
    const auto* in = static_cast<const unsigned short*>(input->memory()->get_const_device());
    convert_uint16_t_to_float(in, static_cast<float*>(scaled->memory()->get_mutable_device()), n, 0.25f, input_stream,
                              output_stream);
    convert_uint16_t_to_uint8_t(in, static_cast<unsigned char*>(plain->memory()->get_mutable_device()), n, 1.0f,
                                input_stream, output_stream);
    EXPECT_EQ(halvex_cuda::count_operations(output_stream, halvex_cuda::operation_kind::event_wait), 2U);
    const auto scaled_values = values_of(*scaled);
    const auto plain_values = values_of(*plain);
    // The first two elements and the two on either side of the stride: 524287 is the last index of
    // the first step and 524288 the only one of the second.
    for (const unsigned int i : {0u, 1u, 524287u, 524288u}) {
        EXPECT_EQ(scaled_values[i], static_cast<float>(values[i]) * 0.25f) << i;
        EXPECT_EQ(plain_values[i], static_cast<unsigned char>(values[i])) << i;
    }

    // The count is taken again before the last call, because reading the buffers above may have
    // queued operations of its own.
    const std::size_t waits = halvex_cuda::count_operations(output_stream, halvex_cuda::operation_kind::event_wait);
    convert_uint16_t_to_uint8_t(in, static_cast<unsigned char*>(plain->memory()->get_mutable_device()), 0, 1.0f,
                                output_stream, output_stream);
    EXPECT_EQ(halvex_cuda::count_operations(output_stream, halvex_cuda::operation_kind::event_wait), waits)
        << "one stream takes no event";
    EXPECT_EQ(cudaStreamSynchronize(output_stream), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "n = 0 launches the fixed grid, which writes nothing";
}

TEST_F(ConvertToGpu, OtherElementTypeGivesNullAndTheResultsBlockGoesBackToThePool)
{
    // int is no element type the GPU path converts. The input is created before the first
    // statistics are read, so its own block does not enter the difference.
    const auto input = halvex::data::GenericData<int>::create(5, 7, 3, gpu_args());
    const auto before = cuda::data::CudaMemoryPool::getInstance().statistics();
    EXPECT_EQ(convertTo<float>(input, 1.0f), nullptr);
    const auto after = cuda::data::CudaMemoryPool::getInstance().statistics();
    // The result's 105 floats take 420 bytes, which turn up as idle once the call gives up. This
    // needs the block to be newly obtained: reusing an idle one would leave idle_bytes unchanged.
    EXPECT_EQ(after.idle_bytes, before.idle_bytes + 5 * 7 * 3 * sizeof(float));
    // Held minus idle is what is in use, so this holds only if the result's block was released in
    // full.
    EXPECT_EQ(after.held_bytes - after.idle_bytes, before.held_bytes - before.idle_bytes) << "nothing kept in use";
}

TEST_F(ConvertToGpu, RefusesCountsTheGridStrideWouldWrapBeforeCreatingAnything)
{
    const cudaStream_t stream = new_stream();
    constexpr std::uint64_t stride = 2048 * 256;
    const auto before = cuda::data::CudaMemoryPool::getInstance().statistics();
    // The first count is the smallest refused: 4294443008 plus one stride of 524288 is exactly
    // 2^32, where a 32-bit index wraps to 0. The third has harmless sides whose product is 2^32,
    // so the check must multiply in 64 bits.
    for (const auto& [columns, rows] : {std::pair<std::uint64_t, std::uint64_t>{(std::uint64_t{1} << 32) - stride, 1},
                                        {std::uint64_t{1} << 32, 1},
                                        {65536, 65536}}) {
        SCOPED_TRACE(std::to_string(columns) + " x " + std::to_string(rows));
        const auto input = unreachable<const unsigned char>(columns, rows, 1, stream);
        test::expect_refusal<common::exception_invalid_argument>([&] { convertTo<float>(input, 1.0f); },
                                                                 "convertTo cannot process data - Buffer too large!");
    }
    // Unchanged allocations and an empty stream log show that the size is checked before a result
    // is created or work is queued.
    EXPECT_EQ(cuda::data::CudaMemoryPool::getInstance().statistics().allocated, before.allocated);
    EXPECT_EQ(halvex_cuda::stream_operations(stream).size(), 0U);
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::convert_to_test
