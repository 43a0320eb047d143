// The selection kernel: values, the 8-bit threshold, broadcast operands, refusals and the stream order.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/userplugin/select_kernel.hpp>

#include "gpu_buffers.hpp"

namespace {
using halvex::cuda::computation::testing::GpuTest;
using halvex::cuda::computation::testing::make_buffer;
using halvex::cuda::computation::testing::new_stream;
using halvex::cuda::computation::testing::gpu_args;
using halvex::cuda::computation::testing::values_of;
using halvex::cuda::userplugin::runSelectKernel;

// A comparison with NaN is false, so a NaN condition is never "at most the threshold" and ends up
// with the upper operand.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct Operand {
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t channels;
    std::vector<float> values;
};

// An empty `expected` turns a row into a refusal case, so a row that should succeed has to list
// one value per condition pixel.
struct SelectCase {
    const char* name;
    bool byte_condition;
    Operand condition;  // float values, or the bytes as floats
    Operand lower;
    Operand upper;
    float threshold;
    std::vector<float> expected;  // empty: refused with exception_invalid_argument
};

// GoogleTest finds this overload through the argument's type and prints the row's name where it
// would otherwise dump the struct's raw bytes.
void PrintTo(const SelectCase& c, std::ostream* os)
{
    *os << c.name;
}

// The last digit is the pixel's position and the first tells lower from upper, so a wrong result
// shows whether the side or the pixel was mixed up. Both stand before the table because its rows
// copy them during start-up, in order of definition.
const Operand low4{2, 2, 1, {10, 11, 12, 13}};
const Operand high4{2, 2, 1, {20, 21, 22, 23}};

// Lower is taken where the condition is at most the threshold, otherwise upper: in the first row,
// with 2.0, NaN gives 20, 1 gives 11, the equal 2 gives 12 and 3 gives 23. With a byte condition
// the threshold becomes a byte first: 2.5 turns into 3, so a condition of 3 still takes lower, 11.
const SelectCase select_cases[] = {
    {"equal_takes_lower_nan_takes_upper", false, {2, 2, 1, {nan, 1, 2, 3}}, low4, high4, 2.0f, {20, 11, 12, 23}},
    {"single_values_serve_every_pixel",
     false,
     {2, 2, 1, {0, 5, 1, 6}},
     {1, 1, 1, {7}},
     {1, 1, 3, {8, 9, 9}},
     1.0f,
     {7, 8, 7, 8}},
    {"multi_channel_condition_decides_by_channel_0",
     false,
     {2, 1, 3, {5, 0, 0, 0, 9, 9}},
     {2, 1, 1, {1, 2}},
     {2, 1, 1, {3, 4}},
     1.0f,
     {3, 2}},
    {"one_pixel", false, {1, 1, 1, {2}}, {1, 1, 1, {1}}, {1, 1, 1, {3}}, 2.5f, {1}},
    {"byte_threshold_rounds_half_up", true, {2, 2, 1, {2, 3, 4, 255}}, low4, high4, 2.5f, {10, 11, 22, 23}},
    {"byte_threshold_below_zero_is_zero", true, {2, 2, 1, {0, 1, 0, 1}}, low4, high4, -3.0f, {10, 21, 12, 23}},
    {"byte_threshold_rounds_up_to_255", true, {2, 2, 1, {254, 255, 0, 0}}, low4, high4, 254.6f, {10, 11, 12, 13}},
    {"byte_threshold_above_255_is_255", true, {2, 2, 1, {255, 255, 0, 0}}, low4, high4, 300.0f, {10, 11, 12, 13}},
    {"byte_threshold_nan_is_zero", true, {2, 2, 1, {0, 1, 0, 1}}, low4, high4, nan, {10, 21, 12, 23}},
    {"three_by_one_operand_is_refused", false, {2, 2, 1, {0, 1, 2, 3}}, {3, 1, 1, {1, 2, 3}}, high4, 1.0f, {}},
    {"one_column_of_rows_is_refused", false, {2, 2, 1, {0, 1, 2, 3}}, low4, {1, 2, 1, {1, 2}}, 1.0f, {}},
};

// `GpuTest` already brings the test base class, so only the parameter interface is added;
// `TestWithParam` would add that base a second time.
class SelectKernelValues : public GpuTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectKernelValues, TakesTheOperandTheConditionChooses)
{
    const SelectCase& c = GetParam();
    std::shared_ptr<halvex::data::IGenericData> condition;
    // The table keeps bytes as whole floats from 0 to 255, so narrowing them here loses nothing.
    if (c.byte_condition) {
        condition = make_buffer<unsigned char>(
            c.condition.columns, c.condition.rows, c.condition.channels,
            std::vector<unsigned char>(c.condition.values.begin(), c.condition.values.end()));
    } else {
        condition = make_buffer<float>(c.condition.columns, c.condition.rows, c.condition.channels, c.condition.values);
    }
    const auto lower = make_buffer<float>(c.lower.columns, c.lower.rows, c.lower.channels, c.lower.values);
    const auto upper = make_buffer<float>(c.upper.columns, c.upper.rows, c.upper.channels, c.upper.values);
    // One channel is enough even for a condition with three, as only channel 0 decides.
    const auto result = make_buffer<float>(c.condition.columns, c.condition.rows, 1, {});
    if (c.expected.empty()) {
        EXPECT_THROW(runSelectKernel(condition, lower, upper, result, c.threshold),
                     halvex::common::exception_invalid_argument);
        return;
    }
    runSelectKernel(condition, lower, upper, result, c.threshold);
    // Exact equality is right for these floats: the kernel picks a value and does no arithmetic on
    // it.
    EXPECT_EQ(values_of(*result), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectKernelValues, ::testing::ValuesIn(select_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SelectThreshold, ByteThresholdsAsTheConditionSeesThem)
{
    using halvex::cuda::userplugin::select_threshold_8u;
    // 2.5 going to 3 tells rounding half up from rounding to even, which would give 2.
    EXPECT_EQ(select_threshold_8u(-3.0f), 0);
    EXPECT_EQ(select_threshold_8u(2.5f), 3);
    EXPECT_EQ(select_threshold_8u(2.49f), 2);
    EXPECT_EQ(select_threshold_8u(254.6f), 255);
    EXPECT_EQ(select_threshold_8u(300.0f), 255);
    EXPECT_EQ(select_threshold_8u(nan), 0);
}

class SelectKernelStreams : public GpuTest {};

TEST_F(SelectKernelStreams, RefusesOtherTypesBeforeQueueingAnything)
{
    const cudaStream_t stream = new_stream();
    const auto condition = make_buffer<unsigned short>(1, 1, 1, {1}, gpu_args(stream));
    const auto operand = make_buffer<float>(1, 1, 1, {1}, gpu_args(stream));
    const auto double_operand = make_buffer<double>(1, 1, 1, {1}, gpu_args(stream));
    const auto result = make_buffer<float>(1, 1, 1, {}, gpu_args(stream));
    const auto byte_result = make_buffer<unsigned char>(1, 1, 1, {}, gpu_args(stream));
    using halvex::common::exception_cast_error_dynamic;
    // Each call swaps in one unsuitable argument and keeps the others valid, so the exception can
    // only come from that one. A null operand raises the same type as a wrong element type.
    EXPECT_THROW(runSelectKernel(condition, operand, operand, result, 0.0f), exception_cast_error_dynamic);
    EXPECT_THROW(runSelectKernel(operand, operand, operand, byte_result, 0.0f), exception_cast_error_dynamic);
    EXPECT_THROW(runSelectKernel(operand, double_operand, operand, result, 0.0f), exception_cast_error_dynamic);
    EXPECT_THROW(runSelectKernel(operand, operand, nullptr, result, 0.0f), exception_cast_error_dynamic);
    EXPECT_EQ(halvex_cuda::count_operations(stream, halvex_cuda::operation_kind::kernel), 0u);
}

TEST_F(SelectKernelStreams, QueuesOnTheResultStreamBehindEveryOperand)
{
    // With deferred streams nothing runs until a wait, so the values at the end are right only if
    // the consumer's kernel is ordered behind the producer's work on the operands.
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    const cudaStream_t producer = new_stream();
    const cudaStream_t consumer = new_stream();
    const auto condition = make_buffer<float>(2, 1, 1, {0, 5}, gpu_args(producer));
    const auto lower = make_buffer<float>(2, 1, 1, {1, 2}, gpu_args(producer));
    const auto upper = make_buffer<float>(2, 1, 1, {3, 4}, gpu_args(producer));
    const auto result = make_buffer<float>(2, 1, 1, {}, gpu_args(consumer));
    runSelectKernel(condition, lower, upper, result, 1.0f);
    EXPECT_EQ(halvex_cuda::count_operations(producer, halvex_cuda::operation_kind::kernel), 0u);
    EXPECT_EQ(halvex_cuda::count_operations(consumer, halvex_cuda::operation_kind::kernel), 1u);
    // With threshold 1, condition 0 takes the lower 1 and condition 5 the upper 4.
    EXPECT_EQ(values_of(*result), (std::vector<float>{1, 4}));
    // The stream mode is set through a free function and not on a stream, so it is put back for
    // the tests that follow.
    halvex_cuda::restore_configuration();
}
}  // namespace
