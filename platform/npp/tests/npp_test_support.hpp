#pragma once
// Device images and a stream context for the tests of the NPP stand-in.
#include <npp.h>

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace halvex_npp::testing {

/// A device block of count T, released with cudaFree; fresh device memory holds poison bytes (0xff).
template <class T>
class DeviceArray {
public:
    explicit DeviceArray(std::size_t count) : count_(count)
    {
        EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&data_), std::max<std::size_t>(count, 1) * sizeof(T)),
                  cudaSuccess);
    }
    explicit DeviceArray(const std::vector<T>& host) : DeviceArray(host.size())
    {
        EXPECT_EQ(cudaMemcpy(data_, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
    ~DeviceArray() { cudaFree(data_); }
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;

    T* get() const { return data_; }
    std::size_t bytes() const { return count_ * sizeof(T); }
    /// The contents after everything queued anywhere has run.
    std::vector<T> download() const
    {
        std::vector<T> host(count_);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(host.data(), data_, count_ * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
        return host;
    }

private:
    std::size_t count_;
    T* data_ = nullptr;
};

/// The context of stream; the device fields do not matter to the stand-in.
inline NppStreamContext context_for(cudaStream_t stream)
{
    NppStreamContext ctx{};
    ctx.hStream = stream;
    return ctx;
}

}  // namespace halvex_npp::testing
