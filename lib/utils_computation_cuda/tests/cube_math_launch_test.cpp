// Launch of the cube arithmetic: grid edges, buffers shared between roles, managed memory, empty and oversized
// buffers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/cube_math.hpp>
#include <halvex/data/types/memory.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "cube_math_support.hpp"
#include "gpu_buffers.hpp"
#include "kernels/cube_math.hpp"
#include "unreachable_memory.hpp"

namespace halvex::cuda::computation::testing::cube_math_launch_test {
namespace {
namespace data = halvex::data;  // not halvex::cuda::data, which another source of the batch may open
using kernels::math_op;
using kernels::math_shape;

// Checks what happens around the arithmetic rather than the arithmetic itself. The grid suite
// bypasses `compute_math` and calls `launch_math` on raw device memory, so that it can watch the
// elements behind the output; the other suites go through `compute_math` with typed buffers.
// Results are compared with sums worked out by hand or with a run into a separate output, and the
// empty and oversized cases also read the stream's operation log to see what was queued.
struct launch_case {
    const char* name;
    math_shape shape;
    bool per_element_operand;  // first[e] (full, and spatial with one channel) rather than first[0]
};

class CubeMathGrid : public GpuTest, public ::testing::WithParamInterface<launch_case> {};

TEST_P(CubeMathGrid, TwoBlocksWriteTheirElementsAndNothingBeyond)
{
    constexpr unsigned int columns = 17;
    constexpr unsigned int rows = 19;
    constexpr unsigned int count = columns * rows;  // 323: two blocks, the second partly idle
    // The 256 extra elements are a guard zone. Two blocks of 256 threads cover indices up to 511,
    // and the guard reaches index 578, so a write by any idle thread of the second block would
    // land inside it.
    constexpr unsigned int block = count + 256;
    constexpr float sentinel = -7.0f;
    std::vector<float> second(count);
    std::vector<float> first(count);
    for (unsigned int i = 0; i < count; ++i) {
        second[i] = static_cast<float>(i);
        // `second` stays below 1000 and `first` holds multiples of 1000, so each sum shows which
        // elements were read: element 5 gives 6005 with its own operand and 1005 with first[0].
        // The largest sum, 323322, is still exact in float.
        first[i] = 1000.0f * static_cast<float>(i + 1);
    }
    const cudaStream_t stream = new_stream();
    float* device = nullptr;
    // One allocation holds `first`, `second` and the guarded output back to back, 323 + 323 + 579
    // = 1225 floats. The three pointers below are offsets into it, so only `device` itself may be
    // freed.
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), (2 * count + block) * sizeof(float)), cudaSuccess);
    float* device_first = device;
    float* device_second = device + count;
    float* device_out = device + 2 * count;
    const std::vector<float> sentinels(block, sentinel);
    ASSERT_EQ(cudaMemcpy(device_first, first.data(), count * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(device_second, second.data(), count * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(device_out, sentinels.data(), block * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);

    // All four shapes get the same 323-element `first` and a single channel. Spectral and scalar
    // then read just first[0], while full and spatial read one element per pixel.
    kernels::launch_math(GetParam().shape, math_op::add, static_cast<const float*>(device_first),
                         static_cast<const float*>(device_second), device_out, dim3(columns, rows, 1), count, stream);
    // A kernel launch reports its failure through the last error, so it is read before the result
    // is looked at.
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    // The kernel runs asynchronously on `stream`, so it has to finish before the output is copied
    // back.
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    std::vector<float> out(block);
    ASSERT_EQ(cudaMemcpy(out.data(), device_out, block * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    for (unsigned int i = 0; i < count; ++i) {
        ASSERT_EQ(out[i], second[i] + (GetParam().per_element_operand ? first[i] : first[0])) << "element " << i;
    }
    EXPECT_EQ(std::vector<float>(out.begin() + count, out.end()), std::vector<float>(256, sentinel));
    ASSERT_EQ(cudaFree(device), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CubeMathGrid,
                         ::testing::Values(launch_case{"full", math_shape::full, true},
                                           launch_case{"spatial", math_shape::spatial, true},
                                           launch_case{"spectral", math_shape::spectral, false},
                                           launch_case{"scalar", math_shape::scalar, false}),
                         [](const auto& row) { return std::string(row.param.name); });

class CubeMathBuffers : public GpuTest {};

TEST_F(CubeMathBuffers, OutputMayBeTheFullOperandItself)
{
    // A pixel's thread reads each element of `second` before it writes that element of `out`.
    const std::vector<float> cube{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // One case per operand shape, each against the same 2 x 2 x 3 cube, so that every way of
    // reading `first` is tried while the output overwrites `second`.
    const struct {
        operand_shape shape;
        extents first;
        std::vector<float> values;
    } cases[] = {{operand_shape::full, {2, 2, 3}, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
                 {operand_shape::spatial, {2, 2, 1}, {10, 20, 30, 40}},
                 {operand_shape::spectral, {1, 1, 3}, {10, 20, 30}},
                 {operand_shape::scalar, {1, 1, 1}, {10}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(shape_name(c.shape));
        // The expected values come from the same subtraction into a separate output. In the
        // spatial case the first pixel holds 1, 2, 3 and becomes -9, -8, -7.
        const auto separate = run_math<float, float>(MathType::subtract, c.shape, {2, 2, 3}, cube, c.first, c.values);
        const auto second = make_buffer<float>(2, 2, 3, cube);
        const auto first = make_buffer<float>(c.first.columns, c.first.rows, c.first.channels, c.values);
        // `second` is passed as operand and as output. Subtraction also tells the operands apart,
        // which an addition would not.
        compute_math(first, second, second, MathType::subtract);
        EXPECT_EQ(values_of(*second), separate);
    }
}

struct managed_case {
    const char* name;
    bool first;
    bool second;
    bool out;
};

class CubeMathManaged : public GpuTest, public ::testing::WithParamInterface<managed_case> {};

TEST_P(CubeMathManaged, ComputesOnManagedMemory)
{
    const managed_case& row = GetParam();
    // Every call makes a new stream, so the three buffers sit on three different streams and the
    // result depends on `compute_math` ordering its work after both inputs.
    const auto memory = [](bool managed) {
        return gpu_args(new_stream(), managed ? data::CudaManaged : data::CudaOptimized);
    };
    // Three channels in one pixel are broadcast over two pixels: 10, 20, 30 are added to 1, 2, 3
    // and again to 4, 5, 6.
    const auto first = make_buffer<float>(1, 1, 3, {10, 20, 30}, memory(row.first));
    const auto second = make_buffer<float>(2, 1, 3, {1, 2, 3, 4, 5, 6}, memory(row.second));
    const auto out = make_buffer<float>(2, 1, 3, {}, memory(row.out));
    compute_math(first, second, out, MathType::add);
    // Managed memory hands its host address out without waiting for its stream.
    ASSERT_EQ(cudaStreamSynchronize(out->get_cuda_stream()), cudaSuccess);
    EXPECT_EQ(values_of(*out), (std::vector<float>{11, 22, 33, 14, 25, 36}));
}

INSTANTIATE_TEST_SUITE_P(Roles, CubeMathManaged,
                         ::testing::Values(managed_case{"first", true, false, false},
                                           managed_case{"second", false, true, false},
                                           managed_case{"out", false, false, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(CubeMathBuffers, EmptyBuffersQueueTheWaitsButNoKernel)
{
    const cudaStream_t inputs = new_stream();
    // The output has a stream of its own, so that the waits for the inputs can be counted in its
    // log.
    const cudaStream_t output = new_stream();
    const auto first = make_buffer<float>(0, 3, 2, {}, gpu_args(inputs));
    const auto second = make_buffer<float>(0, 3, 2, {}, gpu_args(inputs));
    const auto out = make_buffer<float>(0, 3, 2, {}, gpu_args(output));
    // Taken after the buffers are made, so that whatever their creation queued is not counted as
    // work of the call.
    const std::size_t before = halvex_cuda::stream_operations(output).size();
    compute_math(first, second, out, MathType::add);
    EXPECT_EQ(halvex_cuda::count_operations(output, halvex_cuda::operation_kind::kernel), 0U);
    EXPECT_EQ(halvex_cuda::stream_operations(output).size(), before + 2) << "the two waits";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "no error left for a later status check";
    // Having no elements does not excuse an unknown operation: it is refused here just as with
    // filled buffers.
    test::expect_refusal<common::exception_enum_not_handled>([&] { compute_math(first, second, out, MathType{6}); },
                                                             "Invalid/Unknown range computation type!");
}

struct size_case {
    const char* name;
    extents first;
    extents second;
    // False means that the size check lets the call through, not that the call succeeds: the
    // buffers have no memory to compute on.
    bool refused;
};

class CubeMathSizeLimit : public GpuTest, public ::testing::WithParamInterface<size_case> {};

TEST_P(CubeMathSizeLimit, RefusesWhatThirtyTwoBitIndicesCannotReachBeforeAnyDevicePointer)
{
    const size_case& row = GetParam();
    const cudaStream_t stream = new_stream();
    const auto second = unreachable(row.second.columns, row.second.rows, row.second.channels, stream);
    const auto first = unreachable(row.first.columns, row.first.rows, row.first.channels, stream);
    // `second` doubles as the output, so the output dimensions always fit and cannot be the reason
    // for a refusal.
    const auto call = [&] { compute_math(first, second, second, MathType::add); };
    if (row.refused) {
        test::expect_refusal<common::exception_invalid_argument>(
            call, "Math operator cannot process data - Buffer too large!");
    } else {
        // This exception comes from the memory object itself, so reaching it shows that the size
        // was accepted and the call went on to ask for the memory.
        test::expect_refusal<common::exception_not_implemented>(call, unreachable_memory::message);
    }
    // Holds for both outcomes: neither a refused size nor a failed request for memory may leave
    // work on the stream, not even a wait.
    EXPECT_EQ(halvex_cuda::stream_operations(stream).size(), 0U);
}

// The limit comes from rounding the count up to whole blocks of 256. 2^32 - 256 is already a
// multiple and passes; 2^32 - 255 rounds up to 2^32, which is 0 in 32 bits. Cut to 32 bits, 65536
// x 65536 would also look empty, and 2^32 + 2 columns would look like a matching 2. Each dimension
// is limited by itself too, so a buffer without elements can still be refused.
constexpr std::uint64_t two_to_32 = std::uint64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    Sizes, CubeMathSizeLimit,
    ::testing::Values(size_case{"largest_count", {1, 1, 1}, {two_to_32 - 256, 1, 1}, false},
                      size_case{"count_whose_blocks_wrap", {1, 1, 1}, {two_to_32 - 255, 1, 1}, true},
                      size_case{"product_of_two_dimensions", {1, 1, 1}, {65536, 65536, 1}, true},
                      size_case{"dimension_of_2_to_32", {1, 1, 1}, {1, 1, two_to_32}, true},
                      size_case{
                          "large_dimension_of_an_empty_buffer", {0, 1, two_to_32 + 3}, {0, 1, two_to_32 + 3}, true},
                      size_case{"first_matching_only_in_low_bits", {two_to_32 + 2, 1, 1}, {2, 1, 1}, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::cuda::computation::testing::cube_math_launch_test
