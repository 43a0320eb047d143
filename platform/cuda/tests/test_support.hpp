#pragma once
// Kernels and helpers shared by the stand-in's tests.
#include <cuda_runtime.h>

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace halvex_cuda::testing {

/// out[i] = value for every i < n, one thread per element.
inline void kernel_fill(unsigned int* out, unsigned int value, unsigned int n)
{
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) {
        out[i] = value;
    }
}

/// out[i] = in[i] + 1.
inline void kernel_increment(const unsigned int* in, unsigned int* out, unsigned int n)
{
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) {
        out[i] = in[i] + 1;
    }
}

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

}  // namespace halvex_cuda::testing
