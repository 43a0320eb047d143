#pragma once
// Helpers shared by the stand-in's tests; their kernels are in kernels/test_kernels.cu.
#include <cuda_runtime.h>

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace halvex_cuda::testing
