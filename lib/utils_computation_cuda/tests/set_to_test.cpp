// Buffer fill: the contract, the byte pattern each element type receives, and the fill's place on the stream.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/set_to.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "contract/operation_contract.hpp"
#include "cube_math_reference.hpp"
#include "gpu_buffers.hpp"

namespace halvex::cuda::computation::testing::set_to_test {
namespace {
namespace hd = halvex::data;

constexpr const char* no_stream = "MemoryHostTyped has no cuda stream to get!";
constexpr const char* constant_data = "Cannot use setTo on GenericData of constant data!";

// The buffer starts as 24 elements of 5 and the call writes byte 1, so each unsigned short becomes
// 0x0101, which is 257, and a fill that did not happen can be told from one that did.
operation_contract set_to_contract()
{
    buffer_role data{"data", true, constant_data, no_stream, [](const hd::MemoryFactory::FactoryArgs& args) {
                         return std::shared_ptr<hd::IGenericData>(
                             make_buffer<unsigned short>(4, 3, 2, std::vector<unsigned short>(24, 5), args));
                     }};
    // Unlike read-only data, a null buffer and one of short elements are expected to be passed
    // over without an exception.
    data.departures = {{"null", {departure::outcome::ignored, {}}},
                       {"short_elements", {departure::outcome::ignored, {}}}};
    operation_contract contract;
    contract.name = "setTo";
    contract.roles = {data};
    contract.call = [](const std::vector<std::shared_ptr<hd::IGenericData>>& buffers) { setTo(buffers[0], 1); };
    contract.kernels = 0;  // a fill, no kernel
    contract.host_route_refusal = no_stream;
    return contract;
}

INSTANTIATE_TEST_SUITE_P(SetTo, OperationContract, ::testing::Values(set_to_contract()), contract_name);

struct fill_row {
    const char* name;
    element_kind kind;
    // The byte repeated over the whole buffer, not a number converted to the element type: 1 in a
    // u16 buffer reads back as 257, not 1.
    unsigned char value;
    double element;  // NaN: a NaN
};

class SetToValues : public GpuTest, public ::testing::WithParamInterface<fill_row> {};

TEST_P(SetToValues, EveryByteTakesTheValue)
{
    const fill_row& row = GetParam();
    with_element_type(row.kind, [&](auto type) {
        using T = typename decltype(type)::type;
        // The starting value 7 is none of the expected results, so an element the fill missed
        // fails the comparison.
        const auto buffer = make_buffer<T>(3, 2, 2, std::vector<T>(12, static_cast<T>(7)));
        setTo(buffer, row.value);
        EXPECT_EQ(halvex_cuda::count_operations(buffer->get_cuda_stream(), halvex_cuda::operation_kind::fill), 1U);
        for (const T element : values_of(*buffer)) {
            // NaN compares unequal even to itself, so the row that expects one needs isnan instead
            // of EXPECT_EQ.
            if (std::isnan(row.element)) {
                EXPECT_TRUE(std::isnan(static_cast<double>(element)));
            } else {
                EXPECT_EQ(static_cast<double>(element), row.element);
                // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign bit needs its own check.
                EXPECT_FALSE(std::signbit(static_cast<double>(element))) << "+0.0, not -0.0";
            }
        }
    });
}

// The expected numbers are the repeated byte read as the element type: 128 gives 0x80808080,
// 2155905152 as u32; 63 gives 0x3F3F3F3F, about 0.747 as f32; 255 sets every exponent and mantissa
// bit, which is a NaN.
INSTANTIATE_TEST_SUITE_P(
    Values, SetToValues,
    ::testing::Values(fill_row{"zero_u8", element_kind::u8, 0, 0}, fill_row{"zero_u16", element_kind::u16, 0, 0},
                      fill_row{"zero_u32", element_kind::u32, 0, 0}, fill_row{"zero_f32", element_kind::f32, 0, 0},
                      fill_row{"zero_f64", element_kind::f64, 0, 0}, fill_row{"one_u16", element_kind::u16, 1, 257},
                      fill_row{"128_u32", element_kind::u32, 128, 2155905152.0},
                      fill_row{"63_f32", element_kind::f32, 63, 0.7470588088035583},
                      fill_row{"255_f32", element_kind::f32, 255, std::numeric_limits<double>::quiet_NaN()}),
    [](const auto& row) { return std::string(row.param.name); });

class SetToStream : public GpuTest {};

TEST_F(SetToStream, ReadOnlyViewLeavesTheMemoryAlone)
{
    const auto buffer = make_buffer<float>(2, 2, 1, {1, 2, 3, 4});
    // The call gets the frozen view while the check below reads the original buffer, so a write
    // through the view would be seen there.
    test::expect_refusal<common::exception_cast_error_dynamic>([&] { setTo(buffer->freeze(), 0); }, constant_data);
    EXPECT_EQ(values_of(*buffer), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(SetToStream, ReturnsWithTheFillQueuedForReadersOfTheStream)
{
    // Deferred mode holds queued work back until the stream is synchronized, which makes the
    // moment between setTo's return and the fill observable.
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    const auto buffer = make_buffer<unsigned char>(4, 1, 1, {1, 2, 3, 4});
    buffer->get_const_device_anonymous();
    setTo(buffer, 9);
    EXPECT_EQ(peek_device(*buffer), (std::vector<unsigned char>{1, 2, 3, 4})) << "queued, not run";
    // An ASSERT, since the last comparison means nothing if the queued fill has not run.
    ASSERT_EQ(cudaStreamSynchronize(buffer->get_cuda_stream()), cudaSuccess);
    EXPECT_EQ(peek_device(*buffer), (std::vector<unsigned char>{9, 9, 9, 9}));
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::set_to_test
