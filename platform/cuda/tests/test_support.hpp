#pragma once
// Helpers shared by the stand-in's tests; their kernels are in kernels/test_kernels.cu.
#include <cuda_runtime.h>

#include <cstddef>
#include <cstdlib>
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

/// Runs the statement in a fresh process of the test program (death tests re-run the program, test_main.cpp), where the
/// stand-in reads the environment at its first use; the test fails when any expectation in there fails.
#define HALVEX_IN_FRESH_PROCESS(...)                                                                                   \
    EXPECT_EXIT(                                                                                                       \
        {                                                                                                              \
            __VA_ARGS__;                                                                                               \
            std::exit(::testing::Test::HasFailure() ? 1 : 0);                                                          \
        },                                                                                                             \
        ::testing::ExitedWithCode(0), "")
