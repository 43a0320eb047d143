// Launch of the band-range statistics: grid edges of each kernel, images without pixels, and sizes that 32-bit
// indices cannot reach.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/range.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "gpu_buffers.hpp"
#include "kernels/range.hpp"
#include "range_reference.hpp"
#include "unreachable_memory.hpp"

namespace halvex::cuda::computation::testing::range_launch_test {
namespace {
using kernels::range_statistic;

// Pairs the enumerator the launcher takes with the RangeType the host reference takes. Both must
// mean the same statistic, because the test launches one and compares it with the other. The name
// becomes the test's suffix, so it must be unique and made of letters, digits or underscores.
struct kernel_case {
    const char* name;
    range_statistic statistic;
    RangeType type;
};

class RangeGrid : public GpuTest, public ::testing::WithParamInterface<kernel_case> {};

// Launches a kernel directly, without compute_range, so the test itself supplies what is otherwise
// derived from the caller's lists: the wavelengths in list order and their span.
TEST_P(RangeGrid, TwoBlocksWriteTheirPixelsAndNothingBeyond)
{
    constexpr unsigned int pixels = 257;  // two blocks, the second with one working thread
    constexpr unsigned int channels = 3;
    // 257 + 256 = 513 floats. Two blocks of 256 threads cover indices 0 to 511, so a write by one
    // of the 255 idle threads lands in the guard region after the pixels instead of in other data.
    constexpr unsigned int block = pixels + 256;
    constexpr float sentinel = -7.0f;
    std::vector<float> cube(pixels * channels);
    for (unsigned int i = 0; i < cube.size(); ++i) {
        // Multiples of one half from 0 to 52, exact in float. The two periods make neighbouring
        // channels differ: elements 0, 1 and 2 are 0, 1.5 and 3.
        cube[i] = static_cast<float>(i % 97) * 0.5f + static_cast<float>(i % 5);
    }
    // Out of order, with band 0 twice and an even count, so the median has to combine two middle
    // values.
    const std::vector<std::uint32_t> bands{2, 0, 1, 0};
    // One wavelength for each list entry, not for each channel: band 2 is 530, band 0 is 500, band
    // 1 is 510. The span is last minus first, 500 - 530 = -30, and keeps its sign.
    const std::vector<float> wavelengths{530, 500, 510, 500};
    constexpr float span = -30.0f;

    float* device = nullptr;
    // One allocation holds the cube (771 floats), the guarded output (513), the wavelengths (4)
    // and then the band indices. Each part has 4-byte elements, so every part starts aligned. The
    // pointers below must follow this same order.
    const std::size_t floats = cube.size() + block + wavelengths.size();
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), floats * sizeof(float) + bands.size() * 4), cudaSuccess);
    float* src = device;
    float* dst = src + cube.size();
    float* wl = dst + block;
    auto* device_bands = reinterpret_cast<unsigned int*>(wl + wavelengths.size());
    const std::vector<float> sentinels(block, sentinel);
    ASSERT_EQ(cudaMemcpy(src, cube.data(), cube.size() * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(dst, sentinels.data(), block * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(wl, wavelengths.data(), wavelengths.size() * sizeof(float), cudaMemcpyHostToDevice),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpy(device_bands, bands.data(), bands.size() * 4, cudaMemcpyHostToDevice), cudaSuccess);
    const cudaStream_t stream = new_stream();

    // The extent is columns, rows, channels: a single row of 257 pixels with three interleaved
    // channels.
    kernels::launch_range(GetParam().statistic, static_cast<const float*>(src), dst,
                          {device_bands, static_cast<unsigned int>(bands.size()), wl, span}, dim3(pixels, 1, channels),
                          stream);
    // A kernel launch returns no status of its own, so a rejected launch shows up only here. The
    // synchronize that follows reports failures during execution and makes sure the output is
    // complete before it is copied back.
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    std::vector<float> out(block);
    ASSERT_EQ(cudaMemcpy(out.data(), dst, block * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    for (unsigned int p = 0; p < pixels; ++p) {
        // For pixel 0 the listed values are elements 2, 0, 1 and 0 of the cube: 3, 0, 1.5 and 0,
        // so its sum is 4.5.
        listed_pixel<float> listed{{}, wavelengths, span};
        for (const std::uint32_t b : bands) {
            listed.values.push_back(cube[p * channels + b]);
        }
        ASSERT_TRUE(same_result(out[p], (reference_range<float, float>(GetParam().type, listed)))) << "pixel " << p;
    }
    // The 256 floats after the last pixel must still hold the sentinel they were uploaded with.
    EXPECT_EQ(std::vector<float>(out.begin() + pixels, out.end()), std::vector<float>(256, sentinel));
    ASSERT_EQ(cudaFree(device), cudaSuccess);
}

// RangeType::fwhm has no row, as the reference has no value for it.
INSTANTIATE_TEST_SUITE_P(Kernels, RangeGrid,
                         ::testing::Values(kernel_case{"average", range_statistic::average, RangeType::average},
                                           kernel_case{"median", range_statistic::median, RangeType::median},
                                           kernel_case{"minval", range_statistic::minval, RangeType::minval},
                                           kernel_case{"maxval", range_statistic::maxval, RangeType::maxval},
                                           kernel_case{"integral", range_statistic::integral, RangeType::integral},
                                           kernel_case{"envelope", range_statistic::envelope, RangeType::envelope},
                                           kernel_case{"stddev", range_statistic::stddev, RangeType::stddev},
                                           kernel_case{"variance", range_statistic::variance, RangeType::variance},
                                           kernel_case{"sum", range_statistic::sum, RangeType::sum}),
                         [](const auto& row) { return std::string(row.param.name); });

class RangeBuffers : public GpuTest {};

TEST_F(RangeBuffers, ImageWithoutPixelsQueuesTheWaitOnlyAndKeepsTheChecks)
{
    // Input and output get separate streams, so the wait between them appears in the output
    // stream's log.
    const cudaStream_t input_stream = new_stream();
    const cudaStream_t output_stream = new_stream();
    const auto in = make_buffer<float>(0, 3, 4, {}, gpu_args(input_stream));
    const auto out = make_buffer<float>(0, 3, 1, {}, gpu_args(output_stream));
    // Taken after both buffers exist, so the difference below counts only what compute_range
    // queues.
    const std::size_t before = halvex_cuda::stream_operations(output_stream).size();
    compute_range(in, out, {0, 3}, std::nullopt, RangeType::median);
    const auto log = halvex_cuda::stream_operations(output_stream);
    ASSERT_EQ(log.size(), before + 1) << "the wait, no allocation and no kernel";
    EXPECT_EQ(log.back().kind, halvex_cuda::operation_kind::event_wait);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "no error left for a later status check";
    test::expect_refusal<common::exception_invalid_argument>(
        [&] {
            // Four channels have indices 0 to 3, so 4 is the first index out of range.
            compute_range(in, out, {0, 4}, std::nullopt, RangeType::median);
        },
        "Range operator cannot process data - Band list empty or band index out of range!");
    test::expect_refusal<common::exception_enum_not_handled>(
        [&] {
            // The band list is valid here, which leaves the unknown type as the only reason to
            // refuse.
            compute_range(in, out, {0, 3}, std::nullopt, RangeType{42});
        },
        "Invalid/Unknown range computation type!");
}

// The output has its own column count so that a row can make it differ from the input. With
// refused false, the call must pass the size check and stop only at the memory itself, with the
// exception of unreachable_memory.
struct size_case {
    const char* name;
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t channels;
    std::uint64_t output_columns;
    bool refused;
};

class RangeSizeLimit : public GpuTest, public ::testing::WithParamInterface<size_case> {};

TEST_P(RangeSizeLimit, RefusesWhatThirtyTwoBitIndicesCannotReachBeforeAnyDevicePointer)
{
    const size_case& row = GetParam();
    const cudaStream_t stream = new_stream();
    const auto in = unreachable(row.columns, row.rows, row.channels, stream);
    const auto out = unreachable(row.output_columns, row.rows, 1, stream);
    // Band 0 exists in each row of the table, so the band check cannot cause the refusal.
    const auto call = [&] { compute_range(in, out, {0}, std::nullopt, RangeType::average); };
    if (row.refused) {
        test::expect_refusal<common::exception_invalid_argument>(
            call, "Range operator cannot process data - Buffer too large!");
    } else {
        test::expect_refusal<common::exception_not_implemented>(call, unreachable_memory::message);
    }
    // Neither outcome may leave work on the stream.
    EXPECT_EQ(halvex_cuda::stream_operations(stream).size(), 0U);
}

// The shift starts from a 64-bit one; a 32-bit operand cannot be shifted by 32.
constexpr std::uint64_t two_to_32 = std::uint64_t{1} << 32;

// Each row sits on one limit. 2^32 - 256 pixels are a whole number of 256-thread blocks, while one
// pixel more rounds up to 2^32, which wraps to 0. 65536 x 256 x 256 is 2^32 elements although the
// image has only 2^24 pixels. A channel count of 2^32 becomes 0 in 32 bits, and 2^32 + 2 output
// columns become 2, which would then match the input.
INSTANTIATE_TEST_SUITE_P(Sizes, RangeSizeLimit,
                         ::testing::Values(size_case{"largest_image", two_to_32 - 256, 1, 1, two_to_32 - 256, false},
                                           size_case{"image_whose_blocks_wrap", two_to_32 - 255, 1, 1, two_to_32 - 255,
                                                     true},
                                           size_case{"cube_of_2_to_32_elements", 65536, 256, 256, 65536, true},
                                           size_case{"channels_of_2_to_32", 1, 1, two_to_32, 1, true},
                                           size_case{"output_matching_only_in_low_bits", 2, 1, 3, two_to_32 + 2, true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::cuda::computation::testing::range_launch_test
