// Costs of the GPU memories and pools, each beside the plain runtime calls they stand in for.
#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include <halvex/cuda/data/cuda_event_pool.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

namespace {
using halvex::cuda::data::CudaEventPool;
using halvex::cuda::data::MemoryCudaOptimized;

constexpr std::size_t frame_bytes = 1000 * 1000 * sizeof(std::uint16_t);  // one 1000 x 1000 16-bit frame

/// A frame written on the host, taken to the device for writing and read back on the host.
void frame_round_trip_halvex(benchmark::State& state)
{
    const std::vector<std::uint8_t> frame(frame_bytes, 7);
    MemoryCudaOptimized memory(frame_bytes, std::nullopt, false);
    for (auto _ : state) {
        std::memcpy(memory.get_mutable(), frame.data(), frame_bytes);
        benchmark::DoNotOptimize(memory.get_mutable_device());
        benchmark::DoNotOptimize(memory.get_const());
    }
}
BENCHMARK(frame_round_trip_halvex)->Name("frame_round_trip/halvex")->UseRealTime();

/// The same three transfers with plain runtime copies between fixed blocks.
void frame_round_trip_baseline(benchmark::State& state)
{
    const std::vector<std::uint8_t> frame(frame_bytes, 7);
    void* host = nullptr;
    void* device = nullptr;
    cudaMallocHost(&host, frame_bytes);
    cudaMalloc(&device, frame_bytes);
    for (auto _ : state) {
        std::memcpy(host, frame.data(), frame_bytes);
        cudaMemcpy(device, host, frame_bytes, cudaMemcpyHostToDevice);
        cudaMemcpy(host, device, frame_bytes, cudaMemcpyDeviceToHost);
        benchmark::DoNotOptimize(host);
    }
    cudaFree(device);
    cudaFreeHost(host);
}
BENCHMARK(frame_round_trip_baseline)->Name("frame_round_trip/baseline")->UseRealTime();

/// A new frame buffer's device block, taken from the pool and given back.
void device_block_halvex(benchmark::State& state)
{
    cudaStream_t stream = nullptr;
    cudaStreamCreate(&stream);
    for (auto _ : state) {
        MemoryCudaOptimized memory(frame_bytes, stream, false);
        benchmark::DoNotOptimize(memory.get_mutable_device());
    }
    cudaStreamDestroy(stream);
}
BENCHMARK(device_block_halvex)->Name("device_block/halvex")->UseRealTime();

void device_block_baseline(benchmark::State& state)
{
    for (auto _ : state) {
        void* device = nullptr;
        cudaMalloc(&device, frame_bytes);
        benchmark::DoNotOptimize(device);
        cudaFree(device);
    }
}
BENCHMARK(device_block_baseline)->Name("device_block/baseline")->UseRealTime();

/// One stream made to wait for another through a pooled event.
void stream_wait_halvex(benchmark::State& state)
{
    cudaStream_t waiting = nullptr;
    cudaStream_t other = nullptr;
    cudaStreamCreate(&waiting);
    cudaStreamCreate(&other);
    for (auto _ : state) {
        MemoryCudaOptimized::wait_for_stream(waiting, other);
    }
    cudaStreamSynchronize(waiting);
    CudaEventPool::getInstance().wait_idle(std::chrono::seconds(60));
    cudaStreamDestroy(waiting);
    cudaStreamDestroy(other);
}
BENCHMARK(stream_wait_halvex)->Name("stream_wait/halvex")->UseRealTime();

/// The same wait with an event created and destroyed each time.
void stream_wait_baseline(benchmark::State& state)
{
    cudaStream_t waiting = nullptr;
    cudaStream_t other = nullptr;
    cudaStreamCreate(&waiting);
    cudaStreamCreate(&other);
    for (auto _ : state) {
        cudaEvent_t event = nullptr;
        cudaEventCreate(&event);
        cudaEventRecord(event, other);
        cudaStreamWaitEvent(waiting, event, 0);
        cudaEventDestroy(event);
    }
    cudaStreamSynchronize(waiting);
    cudaStreamDestroy(waiting);
    cudaStreamDestroy(other);
}
BENCHMARK(stream_wait_baseline)->Name("stream_wait/baseline")->UseRealTime();
}  // namespace
