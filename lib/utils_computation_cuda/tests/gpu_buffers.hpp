#pragma once
// Buffers for the tests of the GPU operations. Every test program runs on three routes (ctest): the emulated device
// with eager streams, the same with deferred streams (queued work runs only when something waits for it, so a
// missing stream wait gives a wrong result), and no device at all, where every buffer is host memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory_factory.hpp>

namespace halvex::cuda::computation::testing {

inline bool gpu_route()
{
    return common::cudaUse(false);
}

/// Tests that need the device: skipped on the host route.
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gpu_route()) {
            GTEST_SKIP() << "host route: no device";
        }
    }
};

/// A new stream. Never destroyed: the memory pool keeps released blocks recorded with it until the process ends.
inline cudaStream_t new_stream()
{
    cudaStream_t stream = nullptr;
    EXPECT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    return stream;
}

/// Memory arguments of a GPU buffer (host memory on the host route) on `stream`, or on a pool stream when absent.
inline halvex::data::MemoryFactory::FactoryArgs gpu_args(std::optional<cudaStream_t> stream = std::nullopt,
                                                         halvex::data::MemoryType type = halvex::data::CudaOptimized)
{
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = type;
    args.stream = stream;
    return args;
}

/// A buffer of columns x rows x channels holding `values` (element index (row x columns + column) x channels +
/// channel); left uninitialised when `values` is empty.
template <typename T>
std::shared_ptr<halvex::data::GenericData<T>>
make_buffer(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels, const std::vector<T>& values,
            const halvex::data::MemoryFactory::FactoryArgs& args = gpu_args())
{
    auto item = halvex::data::GenericData<T>::create(rows, columns, channels, args);
    if (!values.empty()) {
        EXPECT_EQ(values.size(), item->length());
        std::memcpy(item->memory()->get_mutable(), values.data(), values.size() * sizeof(T));
    }
    return item;
}

/// The elements as the host sees them, after the buffer's stream has run what was queued on it.
template <typename T>
std::vector<T> values_of(const halvex::data::GenericData<T>& item)
{
    if (item.getMemoryType() == halvex::data::CudaManaged) {
        // Managed memory hands out its pointer without waiting for work queued on it.
        EXPECT_EQ(cudaStreamSynchronize(item.get_cuda_stream()), cudaSuccess);
    }
    const auto* first = static_cast<const T*>(item.memory()->get_const());
    return std::vector<T>(first, first + item.length());
}

/// The bytes a device copy holds right now, without running or waiting for queued work.
inline std::vector<unsigned char> peek_device(const halvex::data::IGenericData& item)
{
    std::vector<unsigned char> bytes(item.totalBytes());
    EXPECT_TRUE(halvex_cuda::peek_device_bytes(bytes.data(), item.get_const_device_anonymous(), bytes.size()));
    return bytes;
}

/// The name of the last kernel queued on `stream`, empty when none was.
inline std::string last_kernel(cudaStream_t stream)
{
    const auto log = halvex_cuda::stream_operations(stream);
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->kind == halvex_cuda::operation_kind::kernel) {
            return it->name;
        }
    }
    return {};
}

/// Kinds of the operations queued on `stream` from position `from` of its log on.
inline std::vector<halvex_cuda::operation_kind> queued_since(cudaStream_t stream, std::size_t from)
{
    std::vector<halvex_cuda::operation_kind> kinds;
    const auto log = halvex_cuda::stream_operations(stream);
    for (std::size_t i = from; i < log.size(); ++i) {
        kinds.push_back(log[i].kind);
    }
    return kinds;
}

}  // namespace halvex::cuda::computation::testing
