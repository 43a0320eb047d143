#pragma once
// Buffers of any size with nothing behind them, for checks that must refuse a size before any byte is touched.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include <cuda_runtime.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory.hpp>

namespace halvex::cuda::computation::testing {

/// Memory of any size with a stream and nothing behind it: any access to its bytes fails the call.
class unreachable_memory final : public halvex::data::IMemory {
public:
    unreachable_memory(std::uint64_t bytes, cudaStream_t stream) : bytes_(bytes), stream_(stream) {}
    const void* get_const() const override { touched(); }
    void* get_mutable() override { touched(); }
    const void* get_const_device() const override { touched(); }
    void* get_mutable_device() override { touched(); }
    cudaStream_t get_cuda_stream() const override { return stream_; }
    void synchronize(bool) const override {}
    void freeGpu(bool) const override {}
    std::uint64_t get_size() const override { return bytes_; }
    halvex::data::MemoryType get_type() const override { return halvex::data::CudaOptimized; }
    bool is_on_host() const override { return false; }
    bool is_on_device() const override { return false; }

    static constexpr const char* message = "bytes reached";

private:
    [[noreturn]] static void touched() { throw common::exception_not_implemented(std::string(message), 1); }
    std::uint64_t bytes_;
    cudaStream_t stream_;
};

/// A buffer of columns x rows x channels elements of T over unreachable memory on `stream`.
template <typename T = unsigned char>
std::shared_ptr<halvex::data::GenericData<T>> unreachable(std::uint64_t columns, std::uint64_t rows,
                                                          std::uint64_t channels, cudaStream_t stream)
{
    const std::uint64_t bytes = columns * rows * channels * sizeof(std::remove_const_t<T>);
    return halvex::data::GenericData<T>::create(rows, columns, channels,
                                                std::make_shared<unreachable_memory>(bytes, stream));
}

}  // namespace halvex::cuda::computation::testing
