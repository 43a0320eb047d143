// The value count on the GPU: the contract of every GPU operation, the worked rows of the tolerance and of the
// conversions, every kernel pair, and the count under every thread order.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/cuda/computation/count.hpp>

#include "classification_support.hpp"
#include "contract/operation_contract.hpp"
#include "cube_math_reference.hpp"
#include "element_pairs.hpp"
#include "reduction_reference.hpp"

namespace halvex::cuda::computation::testing::count_test {
namespace {
namespace data = halvex::data;  // not halvex::cuda::data, which another source of the batch may open

// Runs `apply_count` on small GPU buffers and compares the single output element with a count
// worked out by hand or by a host loop. The contract built here goes to the shared
// OperationContract suite; the other suites fill an input, preset the output, call `apply_count`
// and read the output back. Tables name element types as run-time kinds, which with_element_type
// or with_element_pair turns into template arguments before the buffers are made. The thread-order
// suite also changes the launch configuration before each test and restores it afterwards.
operation_contract count_contract()
{
    constexpr const char* no_device = "MemoryHostTyped has no device pointer to get!";
    constexpr const char* no_stream = "MemoryHostTyped has no cuda stream to get!";
    operation_contract contract;
    contract.name = "apply_count";
    // Three of the twelve elements are 2.
    contract.roles = {{"in", false, "Invalid datatype encountered for source data in Count operator!", no_device,
                       [](const data::MemoryFactory::FactoryArgs& args) {
                           const std::vector<double> values{2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 2, 9};
                           return std::shared_ptr<data::IGenericData>(buffer_of<unsigned char>(4, 3, 1, values, args));
                       }},
                      {"out", true, "Invalid datatype encountered for destination data in Count operator!", no_stream,
                       [](const data::MemoryFactory::FactoryArgs& args) {
                           // The preset -1 is a value no count can give, so an output that was
                           // never written differs from a real result.
                           return std::shared_ptr<data::IGenericData>(filled_buffer<float>(1, 1, 1, -1.0f, args));
                       }}};
    contract.call = [](const std::vector<std::shared_ptr<data::IGenericData>>& buffers) {
        apply_count(buffers[0], buffers[1], 2.0f);
    };
    // Two launches per call: a first-stage and a second-stage kernel, which is also how the kernel
    // pairs further down are chosen.
    contract.kernels = 2;
    contract.host_route_refusal = no_stream;
    return contract;
}

INSTANTIATE_TEST_SUITE_P(Count, OperationContract, ::testing::Values(count_contract()), contract_name);

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The two constants are neighbouring floats on either side of 1e-5, about 9.1e-13 apart. Against a
// target of 0 the lower one still counts, with either sign, and the upper one does not, which pins
// the tolerance to a single float step.
constexpr double nearest_float_to_1e_5 = 9.999999747378752e-06;
constexpr double next_float_above = 1.0000000656873453e-05;
using enum element_kind;

/// One row: the elements `input` of `in`, in `channels` channels, compared with `target` give `expected` in `out`.
struct count_case {
    const char* name;
    element_kind in;
    element_kind out;
    // Has to divide the size of `input`, because the number of columns is their integer quotient.
    std::uint64_t channels;
    std::vector<double> input;
    float target;
    double expected;
};

class CountRows : public GpuTest, public ::testing::WithParamInterface<count_case> {};

TEST_P(CountRows, GiveTheirCount)
{
    const count_case& row = GetParam();
    // The two nested generic lambdas are compiled for all 25 type pairs, while each row runs just
    // the one it names.
    with_element_type(row.in, [&](auto in_tag) {
        with_element_type(row.out, [&](auto out_tag) {
            using T = typename decltype(in_tag)::type;
            using U = typename decltype(out_tag)::type;
            // Six elements in 3 channels become 2 columns, and an empty list becomes 0 columns,
            // which is how the empty row gets a buffer without elements.
            const auto in = buffer_of<T>(row.input.size() / row.channels, 1, row.channels, row.input);
            // No row expects 77 and every output type can hold it, so a missing write shows up,
            // also in the rows whose count is 0.
            const auto out = filled_buffer<U>(1, 1, 1, U{77});
            apply_count(in, out, row.target);
            expect_same_values(doubles_of(*out), {row.expected});
        });
    });
}

// 300 does not fit an 8-bit output: 300 - 256 = 44 is stored there, while u16 holds the full 300.
const std::vector<double> matches_300(300, 6.0);

// Worked rows: 16777217 rounds to the float 16777216 and counts, while 16777218 is a float of its
// own, 2 away, and does not. 1.00000000001 rounds to 1.0f, but 1.0001 stays about 1e-4 away,
// beyond the tolerance. An infinite target counts nothing because inf - inf is NaN.
INSTANTIATE_TEST_SUITE_P(
    Rows, CountRows,
    ::testing::Values(
        count_case{"empty_input_counts_0", u8, u32, 1, {}, 0.0f, 0},
        count_case{"nan_target_counts_nothing", f32, u32, 1, {nan, 1, 0}, static_cast<float>(nan), 0},
        count_case{"nan_and_infinite_elements_never_count", f64, u32, 1, {nan, inf, -inf, 1}, 1.0f, 1},
        count_case{"infinite_target_counts_no_infinity", f32, u32, 1, {inf, inf, 1}, static_cast<float>(inf), 0},
        count_case{"difference_of_the_float_nearest_1e_5_counts",
                   f32,
                   u32,
                   1,
                   {nearest_float_to_1e_5, next_float_above, -nearest_float_to_1e_5},
                   0.0f,
                   2},
        count_case{"u8_target_3_000001_counts_the_threes", u8, u8, 1, {3, 3, 4, 2}, 3.000001f, 2},
        count_case{"u32_rounded_to_float_before_the_test", u32, u32, 1, {16777217, 16777218}, 16777216.0f, 1},
        count_case{"double_rounded_to_float_before_the_test", f64, f64, 1, {1.00000000001, 1.0001}, 1.0f, 1},
        count_case{"every_channel_counts", u16, u16, 3, {5, 1, 5, 5, 5, 2}, 5.0f, 4},
        count_case{"300_matches_into_u8_keep_low_bits", u8, u8, 1, matches_300, 6.0f, 44},
        count_case{"300_matches_into_u16", f32, u16, 1, matches_300, 6.0f, 300}),
    [](const auto& row) { return std::string(row.param.name); });

class CountKernels : public GpuTest, public ::testing::WithParamInterface<element_pair> {};

TEST_P(CountKernels, CountTheTargetOfThePair)
{
    with_element_pair(GetParam(), [&](auto in_tag, auto out_tag) {
        using T = typename decltype(in_tag)::type;
        using U = typename decltype(out_tag)::type;
        // The values stay within 0 to 200 so that the same list fits every input type, unsigned
        // char included. 200 occurs three times, and the closing 199 is a near miss that must stay
        // out.
        const auto in = buffer_of<T>(7, 1, 1, {1, 200, 3, 200, 0, 200, 199});
        const auto out = filled_buffer<U>(1, 1, 1, U{77});
        apply_count(in, out, 200.0f);
        expect_same_values(doubles_of(*out), {3});
    });
}

// Every input type once and every output type once: each first-stage and each second-stage kernel. A pair adds no
// code of its own beyond its two kernels, and each first stage costs 131072 threads on the stand-in.
INSTANTIATE_TEST_SUITE_P(Kernels, CountKernels,
                         ::testing::Values(element_pair{u8, f64}, element_pair{u16, u8}, element_pair{u32, u16},
                                           element_pair{f32, u32}, element_pair{f64, f32}),
                         element_pair_name);

class CountLarge : public GpuTest {};

TEST_F(CountLarge, FloatOutputRoundsCountsAbove2To24)
{
    // 2^24 + 1 is the smallest count a float cannot hold. It lies halfway between 16777216 and
    // 16777218, and the tie goes to the even neighbour, 16777216.
    const std::uint64_t n = (std::uint64_t{1} << 24) + 1;
    const auto in = filled_buffer<unsigned char>(n, 1, 1, 1);
    const auto rounded = filled_buffer<float>(1, 1, 1, 0.0f);
    apply_count(in, rounded, 1.0f);
    EXPECT_EQ(values_of(*rounded)[0], 16777216.0f);
}

class CountThreadOrders : public GpuTest, public ::testing::WithParamInterface<halvex_cuda::thread_order> {
protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        // Set after the base fixture's SetUp, so that the order is in force when the test body
        // launches its kernels.
        halvex_cuda::set_thread_order(GetParam(), 54);
    }
    // Runs even when the test body fails, so that the chosen order does not carry over into later
    // tests.
    void TearDown() override { halvex_cuda::restore_configuration(); }
};

TEST_P(CountThreadOrders, CountEveryMatchOnce)
{
    const std::vector<float> values = cancelling_floats(1000003);
    std::size_t expected = 0;
    for (const float v : values) {
        // Exact equality agrees with the kernel's tolerance here: floats near 1e16 are 2^30 apart,
        // so no other float can come within about 1e-5 of the target.
        expected += v == 1e16f ? 1 : 0;
    }
    const auto in = make_buffer<float>(values.size(), 1, 1, values);
    // A double holds every count up to 1000003 exactly, so the comparison below needs no
    // tolerance.
    const auto out = filled_buffer<double>(1, 1, 1, 0.0);
    apply_count(in, out, 1e16f);
    EXPECT_EQ(values_of(*out)[0], static_cast<double>(expected));
}

INSTANTIATE_TEST_SUITE_P(Orders, CountThreadOrders,
                         ::testing::Values(halvex_cuda::thread_order::reverse, halvex_cuda::thread_order::shuffle));

}  // namespace
}  // namespace halvex::cuda::computation::testing::count_test
