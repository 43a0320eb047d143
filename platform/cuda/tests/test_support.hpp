#pragma once
// Helpers shared by the stand-in's tests; their kernels are in kernels/test_kernels.cu.
#include <cuda_runtime.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include <halvex_cuda/launch.hpp>

#include "kernels/test_kernels.hpp"

namespace halvex_cuda::testing {

/// Device buffer of unsigned ints, released with cudaFree.
class DeviceBuffer {
public:
    explicit DeviceBuffer(std::size_t count) : count_(count)
    {
        EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&data_), count * sizeof(unsigned int)), cudaSuccess);
    }
    ~DeviceBuffer() { cudaFree(data_); }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    unsigned int* get() const { return data_; }
    std::vector<unsigned int> download() const
    {
        std::vector<unsigned int> host(count_);
        EXPECT_EQ(cudaMemcpy(host.data(), data_, count_ * sizeof(unsigned int), cudaMemcpyDeviceToHost), cudaSuccess);
        return host;
    }

private:
    std::size_t count_;
    unsigned int* data_ = nullptr;
};

/// How the host waits for a consumer before it reads the consumer's result.
enum class host_wait {
    consumer_stream,  ///< a copy on the consumer's stream into pageable memory, which returns once it has run
    whole_device      ///< cudaDeviceSynchronize
};

/// A producer on one stream fills count elements with 41; a consumer on another stream adds 1 into a result, after
/// waiting for the producer's event when with_wait. Returns what the host reads after waiting as wait says.
inline std::vector<unsigned int> run_producer_consumer(unsigned int count, bool with_wait, host_wait wait)
{
    cudaStream_t producer = nullptr;
    cudaStream_t consumer = nullptr;
    cudaEvent_t produced = nullptr;
    EXPECT_EQ(cudaStreamCreateWithFlags(&producer, cudaStreamNonBlocking), cudaSuccess);
    EXPECT_EQ(cudaStreamCreateWithFlags(&consumer, cudaStreamNonBlocking), cudaSuccess);
    EXPECT_EQ(cudaEventCreateWithFlags(&produced, cudaEventDisableTiming), cudaSuccess);
    DeviceBuffer middle(count);
    DeviceBuffer result(count);
    const unsigned int blocks = (count + 255) / 256;
    EXPECT_EQ((halvex_cuda::launch<kernel_fill>(blocks, 256, 0, producer, middle.get(), 41u, count)), cudaSuccess);
    if (with_wait) {
        EXPECT_EQ(cudaEventRecord(produced, producer), cudaSuccess);
        EXPECT_EQ(cudaStreamWaitEvent(consumer, produced, 0), cudaSuccess);
    }
    EXPECT_EQ((halvex_cuda::launch<kernel_increment>(blocks, 256, 0, consumer, middle.get(), result.get(), count)),
              cudaSuccess);
    std::vector<unsigned int> host(count);
    if (wait == host_wait::consumer_stream) {
        EXPECT_EQ(
            cudaMemcpyAsync(host.data(), result.get(), count * sizeof(unsigned int), cudaMemcpyDeviceToHost, consumer),
            cudaSuccess);
    } else {
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        host = result.download();
    }
    cudaStreamSynchronize(producer);
    cudaEventDestroy(produced);
    cudaStreamDestroy(producer);
    cudaStreamDestroy(consumer);
    return host;
}

}  // namespace halvex_cuda::testing

/// Runs the statement in a fresh process of the test program (death tests re-run the program, test_main.cpp), where the
/// stand-in reads the environment at its first use; the test fails when any expectation in there fails.
#define HALVEX_IN_FRESH_PROCESS(...)                                                                                   \
    EXPECT_EXIT(                                                                                                       \
        {                                                                                                              \
            __VA_ARGS__;                                                                                               \
            std::exit(::testing::Test::HasFailure() ? 1 : 0);                                                          \
        },                                                                                                             \
        ::testing::ExitedWithCode(0), "")
