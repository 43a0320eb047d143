// The device sort: order of every key type against std::sort, the floating-point order, the two-call contract
// and stream order.
#include <halvex_cuda/radix_sort.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex_cuda/control.hpp>

#include "kernels/sort_keys.hpp"

namespace {

using halvex_cuda::testing::sort_all_bits;

// Copies host into a new device block, which the caller has to release with cudaFree. The checks
// use EXPECT_EQ because the ASSERT macros return without a value and do not compile in a function
// that returns one; after a failed call the function therefore carries on.
template <class T>
T* upload(const std::vector<T>& host)
{
    T* device = nullptr;
    // An empty vector still asks for one element, so the request is never zero bytes; the copy
    // below then moves nothing.
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), std::max<std::size_t>(host.size(), 1) * sizeof(T)),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpy(device, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    return device;
}

/// Sorts keys on the device with the two calls, on stream; returns the sorted keys once the stream has run.
template <class T>
std::vector<T> device_sort(const std::vector<T>& keys, cudaStream_t stream = nullptr)
{
    T* in = upload(keys);
    T* out = nullptr;
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), std::max<std::size_t>(keys.size(), 1) * sizeof(T)),
              cudaSuccess);
    std::size_t bytes = 0;
    // With null scratch the call only reports in bytes how much scratch the sort needs. The second
    // call repeats the same buffers and count, so the size fits it. The count is an int, so
    // keys.size() must fit in one.
    EXPECT_EQ(sort_all_bits<T>(nullptr, bytes, in, out, static_cast<int>(keys.size()), stream), cudaSuccess);
    void* scratch = nullptr;
    EXPECT_EQ(cudaMalloc(&scratch, bytes), cudaSuccess);
    EXPECT_EQ(sort_all_bits<T>(scratch, bytes, in, out, static_cast<int>(keys.size()), stream), cudaSuccess);
    std::vector<T> sorted(keys.size());
    // A blocking copy does not wait for a non-blocking stream, so without this the copy could read
    // out before the sort has written it. The frees below also rely on the sort being done.
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(sorted.data(), out, keys.size() * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(in);
    cudaFree(out);
    cudaFree(scratch);
    return sorted;
}

template <class T>
class RadixSort : public ::testing::Test {
};

using KeyTypes = ::testing::Types<std::uint8_t, std::uint16_t, std::uint32_t, float, double>;
TYPED_TEST_SUITE(RadixSort, KeyTypes);

// The seed is fixed, so each run sorts the same keys. The values contain no NaN, which std::sort
// could not order.
TYPED_TEST(RadixSort, AgreesWithStdSort)
{
    using T = TypeParam;
    std::mt19937_64 random(17);
    std::vector<T> keys(10007);
    for (auto& k : keys) {
        if constexpr (std::is_floating_point_v<T>) {
            k = static_cast<T>(std::uniform_real_distribution<double>(-1e6, 1e6)(random));
        } else {
            // The cast keeps the low bits. 10007 keys of std::uint8_t share 256 values, so that
            // type sorts many duplicates.
            k = static_cast<T>(random());
        }
    }
    // The extremes of the type are planted by hand, since random keys need not hit them. lowest()
    // is 0 for the unsigned types and the most negative finite value for floating point, where
    // min() would be a small positive number.
    keys[3] = std::numeric_limits<T>::max();
    keys[4] = std::numeric_limits<T>::lowest();
    std::vector<T> expected = keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(device_sort(keys), expected);
    // Zero keys still go through both calls, and each must return success.
    EXPECT_TRUE(device_sort(std::vector<T>{}).empty());
}

TYPED_TEST(RadixSort, FloatingOrderPutsSignedNansOutsideTheInfinitiesAndKeepsZerosInInputOrder)
{
    using T = TypeParam;
    if constexpr (std::is_floating_point_v<T>) {
        const T inf = std::numeric_limits<T>::infinity();
        const T nan = std::numeric_limits<T>::quiet_NaN();
        const T negative_nan = -nan;
        // By input index the expected order is 5, 3, 7, 2, 4, 8, 0, 6, 1. The checks go element by
        // element because a NaN never equals itself and == cannot tell -0.0 from +0.0.
        const std::vector<T> keys = {T(1), nan, T(-0.0), -inf, T(0.0), negative_nan, inf, T(-1), T(-0.0)};
        const auto sorted = device_sort(keys);
        ASSERT_EQ(sorted.size(), keys.size());
        EXPECT_TRUE(std::isnan(sorted[0]) && std::signbit(sorted[0]));
        EXPECT_EQ(sorted[1], -inf);
        EXPECT_EQ(sorted[2], T(-1));
        // The zeros compare equal and keep their input order: -0.0, +0.0, -0.0.
        EXPECT_TRUE(std::signbit(sorted[3]) && sorted[3] == 0);
        // Ordering by sign bit would bring both -0.0 keys to the front; a +0.0 between them shows
        // that the zeros tie and the sort is stable.
        EXPECT_TRUE(!std::signbit(sorted[4]) && sorted[4] == 0);
        EXPECT_TRUE(std::signbit(sorted[5]) && sorted[5] == 0);
        EXPECT_EQ(sorted[6], T(1));
        EXPECT_EQ(sorted[7], inf);
        EXPECT_TRUE(std::isnan(sorted[8]) && !std::signbit(sorted[8]));
    } else {
        GTEST_SKIP() << "integer keys";
    }
}

TEST(RadixSortContract, SizeQueryQueuesNothingAndTheSortRunsInStreamOrder)
{
    // Deferred mode keeps the sort pending, so the test can look at the stream and at out before
    // it runs.
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    cudaStream_t sorter = nullptr;
    cudaStream_t reader = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&sorter, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&reader, cudaStreamNonBlocking), cudaSuccess);
    const std::vector<float> keys = {3.0f, 1.0f, 2.0f};
    float* in = upload(keys);
    float* out = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), sizeof(float) * 3), cudaSuccess);
    std::size_t bytes = 0;
    ASSERT_EQ(sort_all_bits<float>(nullptr, bytes, in, out, 3, sorter), cudaSuccess);
    EXPECT_GT(bytes, 0u);
    EXPECT_TRUE(halvex_cuda::stream_operations(sorter).empty()) << "the size query queued work";
    void* scratch = nullptr;
    ASSERT_EQ(cudaMalloc(&scratch, bytes), cudaSuccess);
    // A separate variable leaves bytes intact for the accepted call further down.
    std::size_t short_by_one = bytes - 1;
    EXPECT_EQ(sort_all_bits<float>(scratch, short_by_one, in, out, 3, sorter), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_TRUE(halvex_cuda::stream_operations(sorter).empty()) << "a refused sort queued work";
    ASSERT_EQ(sort_all_bits<float>(scratch, bytes, in, out, 3, sorter), cudaSuccess);
    EXPECT_EQ(halvex_cuda::count_operations(sorter, halvex_cuda::operation_kind::sort), 1u);
    // Query only once here: in deferred mode a repeated query without progress runs the next piece
    // of work, and the sort must still be pending for the read below.
    EXPECT_EQ(cudaStreamQuery(sorter), cudaErrorNotReady);
    // A reader that does not wait for the sort sees fresh device memory.
    std::vector<float> seen(3);
    ASSERT_EQ(cudaMemcpyAsync(seen.data(), out, sizeof(float) * 3, cudaMemcpyDeviceToHost, reader), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(reader), cudaSuccess);
    // Fresh device memory has all bits set, and as a float 0xffffffff is a NaN.
    EXPECT_TRUE(std::isnan(seen[0]) && std::isnan(seen[1]) && std::isnan(seen[2]));
    ASSERT_EQ(cudaStreamSynchronize(sorter), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(seen.data(), out, sizeof(float) * 3, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(seen, (std::vector<float>{1.0f, 2.0f, 3.0f}));
    cudaFree(in);
    cudaFree(out);
    cudaFree(scratch);
    cudaStreamDestroy(sorter);
    cudaStreamDestroy(reader);
}

TEST(RadixSortContract, BadArgumentsAreRefused)
{
    std::uint32_t* keys = nullptr;
    // 64 bytes hold 16 keys: the first 8 serve as input and keys + 8 as output, so the two ranges
    // touch but do not overlap.
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&keys), 64), cudaSuccess);
    std::size_t bytes = 0;
    // A negative count is refused by the size query already.
    EXPECT_EQ(halvex_cuda::radix_sort_keys(nullptr, bytes, keys, keys, -1, 0, 32, nullptr), cudaErrorInvalidValue);
    ASSERT_EQ(halvex_cuda::radix_sort_keys(nullptr, bytes, keys, keys + 8, 8, 0, 32, nullptr), cudaSuccess);
    void* scratch = nullptr;
    ASSERT_EQ(cudaMalloc(&scratch, bytes), cudaSuccess);
    // The bit range may end at 32 at most for a 32-bit key; 33 is one too many.
    EXPECT_EQ(halvex_cuda::radix_sort_keys(scratch, bytes, keys, keys + 8, 8, 0, 33, nullptr), cudaErrorInvalidValue);
    // Host memory is no valid input, although it holds the 8 keys asked for.
    std::vector<std::uint32_t> host(8);
    EXPECT_EQ(halvex_cuda::radix_sort_keys(scratch, bytes, host.data(), keys, 8, 0, 32, nullptr),
              cudaErrorInvalidValue);
    cudaFree(scratch);
    cudaFree(keys);
}

struct SortBuffers {
    const char* name;
    int in_keys;   ///< keys of the block holding the input
    int out_keys;  ///< keys of the block holding the output; 0: sort in place
    int count;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SortBuffers.
void PrintTo(const SortBuffers& row, std::ostream* os)
{
    *os << row.name;
}

class SortRefuses : public ::testing::TestWithParam<SortBuffers> {};

/// A count beyond a block, or in and out in one place, would read or write past the keys or scramble them: refused
/// before anything is queued, through the portable name as through CUB.
TEST_P(SortRefuses, KeysThatDoNotFitTheirBlocks)
{
    const auto& row = GetParam();
    std::uint32_t* in = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&in), row.in_keys * sizeof(std::uint32_t)), cudaSuccess);
    // Rows with out_keys 0 keep out equal to in; the cleanup compares the two so that the block is
    // freed once.
    std::uint32_t* out = in;
    if (row.out_keys > 0) {
        ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), row.out_keys * sizeof(std::uint32_t)), cudaSuccess);
    }
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    std::size_t bytes = 0;
    // The size query succeeds even for these rows: the blocks are checked only once scratch is
    // passed.
    ASSERT_EQ(sort_all_bits<std::uint32_t>(nullptr, bytes, in, out, row.count, stream), cudaSuccess);
    void* scratch = nullptr;
    ASSERT_EQ(cudaMalloc(&scratch, bytes), cudaSuccess);
    EXPECT_EQ(sort_all_bits<std::uint32_t>(scratch, bytes, in, out, row.count, stream), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(halvex_cuda::count_operations(stream, halvex_cuda::operation_kind::sort), 0u);
    cudaStreamDestroy(stream);
    cudaFree(scratch);
    if (out != in) {
        cudaFree(out);
    }
    cudaFree(in);
}

// Each row has one fault. With 65 keys, one block of 64 is a single key short while the other has
// room for 128.
INSTANTIATE_TEST_SUITE_P(Buffers, SortRefuses,
                         ::testing::Values(SortBuffers{"in_equals_out", 64, 0, 64},
                                           SortBuffers{"count_beyond_the_input", 64, 128, 65},
                                           SortBuffers{"count_beyond_the_output", 128, 64, 65}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
