// The whole-buffer sum, mean and median on the GPU: the contract of every GPU operation, the worked rows, the fixed
// order of the sum under every thread order, the median against a sort on the host and
// the temporaries' lifetime on deferred streams.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/cuda/computation/accumulate.hpp>

#include "classification_support.hpp"
#include "contract/operation_contract.hpp"
#include "cube_math_reference.hpp"
#include "reduction_reference.hpp"

namespace halvex::cuda::computation::testing::accumulate_test {
namespace {
namespace data = halvex::data;  // not halvex::cuda::data, which another source of the batch may open
using halvex_cuda::operation_kind;

constexpr const char* source_refusal = "Invalid datatype encountered for source data in Accumulate operator!";
constexpr const char* destination_refusal = "Invalid datatype encountered for destination data in Accumulate operator!";

// Describes one accumulate type to the shared contract tests. `kernels` and `pool_records` are the
// counts expected of one call, and they differ between sum and median.
operation_contract accumulate_contract(AccumulateType type, const char* name, std::size_t kernels,
                                       std::size_t pool_records)
{
    // The two sides fail differently on host memory: the input is asked for a device pointer, the
    // output for its stream.
    constexpr const char* no_device = "MemoryHostTyped has no device pointer to get!";
    constexpr const char* no_stream = "MemoryHostTyped has no cuda stream to get!";
    operation_contract contract;
    contract.name = name;
    // The order of the roles matters: `call` below takes buffers[0] as the input and buffers[1] as
    // the output.
    contract.roles = {{"in", false, source_refusal, no_device,
                       [](const data::MemoryFactory::FactoryArgs& args) {
                           // The values 1 to 12 as 4 columns by 3 rows: their sum is 78 and their
                           // median 6.5, so neither equals the -1 the output starts with.
                           std::vector<double> values(12);
                           for (std::size_t i = 0; i < values.size(); ++i) {
                               values[i] = static_cast<double>(i + 1);
                           }
                           return std::shared_ptr<data::IGenericData>(buffer_of<unsigned char>(4, 3, 1, values, args));
                       }},
                      {"out", true, destination_refusal, no_stream, [](const data::MemoryFactory::FactoryArgs& args) {
                           return std::shared_ptr<data::IGenericData>(filled_buffer<float>(1, 1, 1, -1.0f, args));
                       }}};
    contract.call = [type](const std::vector<std::shared_ptr<data::IGenericData>>& buffers) {
        compute_accumulate(buffers[0], buffers[1], type);
    };
    contract.kernels = kernels;
    contract.pool_records = pool_records;
    // The output's message, not the input's: the stream is expected to be missed first.
    contract.host_route_refusal = no_stream;
    return contract;
}

// Sum: the partial sums; median: the sorted copy and the sort scratch; all bound to the output's stream.
INSTANTIATE_TEST_SUITE_P(Accumulate, OperationContract,
                         ::testing::Values(accumulate_contract(AccumulateType::sum, "compute_accumulate_sum", 2, 1),
                                           accumulate_contract(AccumulateType::median, "compute_accumulate_median", 1,
                                                               2)),
                         contract_name);

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// One more than the largest 32-bit unsigned value, and exact in double, so it shows clamping at
// the first value out of range.
constexpr double two_to_32 = 4294967296.0;
using enum element_kind;

/// One row: `input` (one row of elements of `in`) reduced by `type` into `out` gives `expected`.
struct accumulate_case {
    const char* name;
    AccumulateType type;
    element_kind in;
    element_kind out;
    // Written as doubles and cast to the type of `in`, so a value such as 0.1 is rounded when that
    // type is float.
    std::vector<double> input;
    // Compared with the output after it is widened to double, so it must be the exact stored
    // value, rounding included. NaN matches NaN.
    double expected;
};

class AccumulateRows : public GpuTest, public ::testing::WithParamInterface<accumulate_case> {};

TEST_P(AccumulateRows, GiveTheirValue)
{
    const accumulate_case& row = GetParam();
    with_element_type(row.in, [&](auto in_tag) {
        with_element_type(row.out, [&](auto out_tag) {
            using T = typename decltype(in_tag)::type;
            using U = typename decltype(out_tag)::type;
            // An empty `input` makes a buffer of zero columns, which is how the empty rows reach
            // the operation.
            const auto in = buffer_of<T>(row.input.size(), 1, 1, row.input);
            // No row expects 77, so an output that the call leaves unwritten fails.
            const auto out = filled_buffer<U>(1, 1, 1, U{77});
            compute_accumulate(in, out, row.type);
            expect_same_values(doubles_of(*out), {row.expected});
        });
    });
}

// 49 times the rounded double 1/49 is 0.9999999999999999, while 49 / 49 is exactly 1. The rows
// using it thus tell a multiplication by the reciprocal from a division: the product truncates to
// 0 in u32 and rounds to 1 in f32.
const std::vector<double> ones_49(49, 1.0);
// 300 does not fit 8 bits: 300 - 256 = 44 is what u8 keeps, while u16 holds the whole total.
const std::vector<double> ones_300(300, 1.0);
constexpr AccumulateType sum = AccumulateType::sum;
constexpr AccumulateType mean = AccumulateType::mean;
constexpr AccumulateType median = AccumulateType::median;

// The integer rows follow one rule: drop the fraction, hold the value within 0 and 4294967295,
// then keep the low bits of the output type. So 300 gives 44 in u8, but 2 to the 32 is first held
// at 4294967295, whose low bits are 65535 in u16 and 255 in u8. Negative totals and NaN give 0. An
// empty mean is 0 times an infinite reciprocal, hence NaN in a floating output and 0 in an integer
// one.
INSTANTIATE_TEST_SUITE_P(
    SumAndMean, AccumulateRows,
    ::testing::Values(accumulate_case{"empty_sum_into_f32", sum, f32, f32, {}, 0},
                      accumulate_case{"empty_sum_into_u8", sum, u8, u8, {}, 0},
                      accumulate_case{"empty_mean_into_f32_is_nan", mean, u16, f32, {}, nan},
                      accumulate_case{"empty_mean_into_f64_is_nan", mean, f64, f64, {}, nan},
                      accumulate_case{"empty_mean_into_u32_is_0", mean, f32, u32, {}, 0},
                      accumulate_case{"one_element_sum", sum, f64, f64, {2.5}, 2.5},
                      accumulate_case{"one_element_mean", mean, f32, f64, {-2.5}, -2.5},
                      accumulate_case{"u8_pair_sum_into_u8", sum, u8, u8, {1, 2}, 3},
                      accumulate_case{"u8_pair_mean_into_u8_truncates", mean, u8, u8, {1, 2}, 1},
                      accumulate_case{"u8_pair_mean_into_f32", mean, u8, f32, {1, 2}, 1.5},
                      accumulate_case{"mean_of_49_ones_uses_the_rounded_reciprocal", mean, u8, f64, ones_49,
                                      0.9999999999999999},
                      accumulate_case{"mean_of_49_ones_into_u32", mean, u8, u32, ones_49, 0},
                      accumulate_case{"mean_of_49_ones_into_f32", mean, u8, f32, ones_49, 1},
                      accumulate_case{"sum_of_300_ones_into_u8_keeps_low_bits", sum, u8, u8, ones_300, 44},
                      accumulate_case{"sum_of_300_ones_into_u16", sum, u8, u16, ones_300, 300},
                      accumulate_case{"negative_total_into_u8", sum, f32, u8, {-1.5, 0.5}, 0},
                      accumulate_case{"negative_total_into_u32", mean, f32, u32, {-1.5, 0.5}, 0},
                      accumulate_case{"negative_total_into_f64", sum, f32, f64, {-1.5, 0.5}, -1},
                      accumulate_case{"sum_of_2_to_32_into_u32_clamps", sum, u32, u32, {4294967295.0, 1}, 4294967295.0},
                      accumulate_case{"sum_of_2_to_32_into_u16_clamps", sum, f64, u16, {two_to_32}, 65535},
                      accumulate_case{"mean_of_2_to_32_into_u8_clamps", mean, f64, u8, {two_to_32, two_to_32}, 255},
                      accumulate_case{"sum_of_nan_into_u16_is_0", sum, f32, u16, {nan, 1}, 0},
                      accumulate_case{"sum_beyond_float_into_f32_is_infinite", sum, f64, f32, {1e300}, inf}),
    [](const auto& row) { return std::string(row.param.name); });

// An odd count gives the middle element itself; an even count gives the mean of the two middle
// ones, formed in float. That is why a pair of 16777217 yields 16777216, a pair of 0.1 in double
// yields the float nearest to 0.1, and a pair of 1e300 becomes infinite even in a double output.
// NaN is ordered by its sign: {5, -nan, -inf} sorts to -nan, -inf, 5 with -inf in the middle,
// while {inf, nan, 5} sorts to 5, inf, nan.
INSTANTIATE_TEST_SUITE_P(
    Median, AccumulateRows,
    ::testing::Values(
        accumulate_case{"odd_count_takes_the_middle", median, u8, u8, {3, 1, 2}, 2},
        accumulate_case{"even_count_into_f32", median, f32, f32, {4, 1, 3, 2}, 2.5},
        accumulate_case{"even_count_into_u8_truncates", median, f32, u8, {4, 1, 3, 2}, 2},
        accumulate_case{"u8_pair_into_u8", median, u8, u8, {3, 4}, 3},
        accumulate_case{"float_300_7_into_u8_keeps_low_bits", median, f32, u8, {300.7}, 44},
        accumulate_case{"negative_into_u16_is_0", median, f32, u16, {-5.0}, 0},
        accumulate_case{"5e9_into_u8_clamps", median, f32, u8, {5e9}, 255},
        accumulate_case{"5e9_into_u32_clamps", median, f64, u32, {5e9}, 4294967295.0},
        accumulate_case{"u16_300_into_u8_keeps_low_bits", median, u16, u8, {300}, 44},
        accumulate_case{"u32_pair_mean_in_single_precision", median, u32, u32, {16777217, 16777217}, 16777216},
        accumulate_case{"double_pair_mean_in_single_precision", median, f64, f64, {0.1, 0.1}, 0.10000000149011612},
        accumulate_case{"double_pair_beyond_float_into_f64", median, f64, f64, {1e300, 1e300}, inf},
        accumulate_case{"double_pair_beyond_float_into_f32", median, f64, f32, {1e300, 1e300}, inf},
        accumulate_case{"nan_sorts_last", median, f32, f32, {nan, 1, 2}, 2},
        accumulate_case{"negative_nan_sorts_first", median, f32, f32, {5, -nan, -inf}, -inf},
        accumulate_case{"nan_beyond_infinity", median, f64, f64, {inf, nan, 5}, inf},
        accumulate_case{"empty_into_f32_is_nan", median, f32, f32, {}, nan},
        accumulate_case{"empty_into_u8_is_0", median, u16, u8, {}, 0}),
    [](const auto& row) { return std::string(row.param.name); });

class AccumulateMedian : public GpuTest {};

TEST_F(AccumulateMedian, KeepsTheInputOrderOfEqualZeros)
{
    // Sorted as equal, +0 -0 +0 keeps its order: a sort that put -0 first would give +0.
    const auto in = make_buffer<double>(3, 1, 1, {0.0, -0.0, 0.0});
    // Starts at 1 so that a result of zero must have been written by the call.
    const auto out = filled_buffer<double>(1, 1, 1, 1.0);
    compute_accumulate(in, out, AccumulateType::median);
    const double result = values_of(*out)[0];
    EXPECT_EQ(result, 0.0);
    // The comparison above also holds for +0, since -0.0 == 0.0; only the sign bit shows which
    // zero was taken.
    EXPECT_TRUE(std::signbit(result));
}

TEST_F(AccumulateMedian, OfAnEmptyInputQueuesNoSort)
{
    // Input and output share this stream, so the count of sorts below looks at the one stream the
    // call has to work on.
    const cudaStream_t stream = new_stream();
    const auto in = make_buffer<float>(0, 1, 1, {}, gpu_args(stream));
    const auto out = filled_buffer<float>(1, 1, 1, 1.0f, gpu_args(stream));
    compute_accumulate(in, out, AccumulateType::median);
    EXPECT_EQ(halvex_cuda::count_operations(stream, operation_kind::sort), 0U);
    // Skipping the sort must not skip the write: the output held 1 and now has to be NaN.
    EXPECT_TRUE(std::isnan(values_of(*out)[0]));
}

TEST_F(AccumulateMedian, MatchesASortOnTheHost)
{
    // A fixed seed, so each run sorts the same values and a failure can be repeated.
    std::mt19937 generator(54);
    std::uniform_real_distribution<float> spread(-1000.0f, 1000.0f);
    // An odd count, so the median is the single element at index 50001 of the sorted values. No
    // mean is formed, and widening float to double is exact, so the test can ask for equality.
    std::vector<float> values(100003);
    for (float& v : values) {
        v = spread(generator);
    }
    const auto in = make_buffer<float>(values.size(), 1, 1, values);
    const auto out = filled_buffer<double>(1, 1, 1, 0.0);
    compute_accumulate(in, out, AccumulateType::median);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values_of(*out)[0], static_cast<double>(values[values.size() / 2]));
    EXPECT_EQ(values_of(*in).size(), values.size());
}

/// The thread order of the stand-in and the element count of a tree-order case.
struct order_case {
    const char* name;
    halvex_cuda::thread_order order;
    std::size_t count;
};

class AccumulateTreeOrder : public GpuTest, public ::testing::WithParamInterface<order_case> {
protected:
    // The base class sets up first, then the thread order is chosen, so that it is in force for
    // the whole test body.
    void SetUp() override
    {
        GpuTest::SetUp();
        halvex_cuda::set_thread_order(GetParam().order, 54);
    }
    // Undoes the thread order, which would otherwise carry over into later tests.
    void TearDown() override { halvex_cuda::restore_configuration(); }
};

// Floating-point addition depends on its order, so a sum that followed the order in which threads
// happen to run would change its last bits. The reference is computed from the values alone,
// without the thread order, so each order has to reach the same bits.
TEST_P(AccumulateTreeOrder, AddsInTheFixedOrderBitForBit)
{
    const std::vector<float> values = cancelling_floats(GetParam().count);
    const double expected = tree_order_sum(values);
    // The plain left-to-right sum serves only as a counterexample: it must differ from the
    // tree-order sum, or the test could not notice an operation adding in the wrong order.
    double sequential = 0.0;
    for (const float v : values) {
        sequential += static_cast<double>(v);
    }
    // Bits are compared instead of values, so a difference in the last place counts, and so does
    // one between +0 and -0.
    ASSERT_NE(std::bit_cast<std::uint64_t>(expected), std::bit_cast<std::uint64_t>(sequential))
        << "the data must tell the orders apart";

    const auto in = make_buffer<float>(values.size(), 1, 1, values);
    const auto total = filled_buffer<double>(1, 1, 1, 0.0);
    const auto average = filled_buffer<double>(1, 1, 1, 0.0);
    compute_accumulate(in, total, AccumulateType::sum);
    compute_accumulate(in, average, AccumulateType::mean);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(values_of(*total)[0]), std::bit_cast<std::uint64_t>(expected))
        << text(values_of(*total)[0]) << " against " << text(expected);
    // Multiplied by the rounded reciprocal, as the row of 49 ones requires; dividing by the count
    // could differ in the last bit.
    const double expected_mean = expected * (1.0 / static_cast<double>(values.size()));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(values_of(*average)[0]), std::bit_cast<std::uint64_t>(expected_mean));
}

// Both counts are odd, so the elements never split into two equal halves.
INSTANTIATE_TEST_SUITE_P(Orders, AccumulateTreeOrder,
                         ::testing::Values(order_case{"forward_131073", halvex_cuda::thread_order::forward, 131073},
                                           order_case{"reverse_131073", halvex_cuda::thread_order::reverse, 131073},
                                           order_case{"shuffle_131073", halvex_cuda::thread_order::shuffle, 131073},
                                           order_case{"forward_1000003", halvex_cuda::thread_order::forward, 1000003},
                                           order_case{"shuffle_1000003", halvex_cuda::thread_order::shuffle, 1000003}),
                         [](const auto& row) { return std::string(row.param.name); });

class AccumulateDeferred : public GpuTest {
protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        // In this mode queued work waits until something needs it, which lets the tests look at
        // buffers between the call and its execution.
        halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    }
    void TearDown() override { halvex_cuda::restore_configuration(); }
};

/// A buffer of `values` on `stream`, written by a copy queued there that has not run yet; `values` must outlive it.
std::shared_ptr<data::GenericData<unsigned short>> copy_queued_on(cudaStream_t stream,
                                                                  const std::vector<unsigned short>& values)
{
    // Created without values, so the data can only arrive through the copy queued below.
    const auto buffer = make_buffer<unsigned short>(values.size(), 1, 1, {}, gpu_args(stream));
    auto* device = buffer->memory()->get_mutable_device();
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // the buffer.
    EXPECT_EQ(
        cudaMemcpyAsync(device, values.data(), values.size() * sizeof(unsigned short), cudaMemcpyHostToDevice, stream),
        cudaSuccess);
    return buffer;
}

TEST_F(AccumulateDeferred, ReturnsWithItsWorkQueuedAndSeesTheInputsProducer)
{
    const std::vector<unsigned short> values{9, 3, 5, 1};
    // The input's copy is still waiting on its own stream, so the results are right only if each
    // output's stream waits for it.
    const auto in = copy_queued_on(new_stream(), values);
    // Each output on a stream of its own: taking an output's device copy lets its stream's queued work run.
    const auto total = filled_buffer<float>(1, 1, 1, 0.0f, gpu_args(new_stream()));
    const auto middle = filled_buffer<float>(1, 1, 1, 0.0f, gpu_args(new_stream()));
    compute_accumulate(in, total, AccumulateType::sum);
    compute_accumulate(in, middle, AccumulateType::median);
    // Must come before values_of, which lets the stream run. The four bytes of 0.0f are all zero,
    // so any result written early would show.
    EXPECT_EQ(peek_device(*total), std::vector<unsigned char>(4, 0)) << "nothing has run yet";
    EXPECT_EQ(peek_device(*middle), std::vector<unsigned char>(4, 0)) << "nothing has run yet";
    EXPECT_EQ(values_of(*total)[0], 18.0f);
    // Sorted, the input is 1 3 5 9, and the mean of 3 and 5 is 4.
    EXPECT_EQ(values_of(*middle)[0], 4.0f);
}

// The sorted copy and the scratch live on the output's stream: reading the median runs no other stream's work, as a
// temporary on the legacy default stream, which waits for every blocking stream, would.
TEST_F(AccumulateDeferred, TheMedianRunsNoUnrelatedStreamsWork)
{
    const std::vector<unsigned short> values{9, 3, 5, 1};
    // Nothing in the median depends on this buffer; its pending copy only serves to show whether
    // some other stream was made to run.
    const auto unrelated = copy_queued_on(new_stream(), values);
    // The same four values as raw bytes, 4 x 2 = 8, because peek_device returns bytes.
    const std::vector<unsigned char> written(reinterpret_cast<const unsigned char*>(values.data()),
                                             reinterpret_cast<const unsigned char*>(values.data()) + 8);
    const auto in = make_buffer<unsigned short>(4, 1, 1, values);
    const auto middle = filled_buffer<float>(1, 1, 1, 0.0f, gpu_args(new_stream()));
    compute_accumulate(in, middle, AccumulateType::median);
    EXPECT_EQ(values_of(*middle)[0], 4.0f);
    // Has to stand between the two reads: the median has run by now, and the next line runs the
    // unrelated stream itself.
    EXPECT_NE(peek_device(*unrelated), written) << "the other stream's copy ran with the median";
    // Shows that the copy really was pending; without it, a copy that was never queued would also
    // pass the check above.
    EXPECT_EQ(values_of(*unrelated), values);
}

/// A buffer of the size of a temporary, made on another stream and written there at once.
template <typename T>
std::shared_ptr<data::GenericData<T>> written_elsewhere(std::size_t count)
{
    const auto other = make_buffer<T>(count, 1, 1, std::vector<T>(count, T{7}), gpu_args(new_stream()));
    // Called for its effect, not its result: it brings the sevens to the device now, while the
    // operation's own work is still waiting.
    other->memory()->get_mutable_device();
    return other;
}

// Each operation has let go of its temporaries when it returns, but its kernels have not run yet.
// A block handed out too early would be shared with the buffer of sevens, spoiling the result, the
// sevens or both, so the test checks both sides.
TEST_F(AccumulateDeferred, TemporariesStayWithTheQueuedWork)
{
    std::vector<double> values(1000);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<double>(i);
    }
    const auto in = make_buffer<double>(values.size(), 1, 1, values);
    const auto total = filled_buffer<double>(1, 1, 1, 0.0);
    compute_accumulate(in, total, AccumulateType::sum);
    // Requested straight after the call, while the sum's kernels are still queued and its released
    // block is the likeliest one to be reused.
    const auto after_sum = written_elsewhere<double>(256);
    const auto middle = filled_buffer<double>(1, 1, 1, 0.0);
    compute_accumulate(in, middle, AccumulateType::median);
    // As many doubles as the input has, which is the size of the median's sorted copy.
    const auto after_median = written_elsewhere<double>(values.size());

    // The values 0 to 999 add up to 999 x 1000 / 2 = 499500, and their two middle elements, 499
    // and 500, average 499.5.
    EXPECT_EQ(values_of(*total)[0], 499500.0);
    EXPECT_EQ(values_of(*middle)[0], 499.5);
    // Read after the results, so the queued kernels have run and had their chance to overwrite the
    // sevens.
    EXPECT_EQ(values_of(*after_sum), std::vector<double>(256, 7.0));
    EXPECT_EQ(values_of(*after_median), std::vector<double>(values.size(), 7.0));
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::accumulate_test
