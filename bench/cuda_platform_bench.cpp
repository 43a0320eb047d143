// Costs of the CPU stand-in for the CUDA runtime: kernel launch overhead, a device-to-device copy and a free beside
// many idle streams.
#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "kernels/platform_kernels.hpp"

namespace {

constexpr std::size_t copy_bytes = 64 * 1024 * 1024;

/// One empty thread, launched barrier-free on a stream and waited for.
void launch_empty_barrier_free(benchmark::State& state)
{
    cudaStream_t stream = nullptr;
    cudaStreamCreate(&stream);
    for (auto _ : state) {
        halvex_cuda::bench::launch_empty(stream);
        cudaStreamSynchronize(stream);
    }
    cudaStreamDestroy(stream);
}
BENCHMARK(launch_empty_barrier_free);

/// One block of 512 threads meeting at one barrier, each thread a fiber.
void launch_barrier_512_threads(benchmark::State& state)
{
    cudaStream_t stream = nullptr;
    cudaStreamCreate(&stream);
    unsigned int* out = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&out), sizeof(unsigned int));
    for (auto _ : state) {
        halvex_cuda::bench::launch_barrier(512, out, stream);
        cudaStreamSynchronize(stream);
    }
    state.counters["threads_per_second"] = benchmark::Counter(512.0 * static_cast<double>(state.iterations()),
                                                              benchmark::Counter::kIsRate);
    cudaFree(out);
    cudaStreamDestroy(stream);
}
BENCHMARK(launch_barrier_512_threads)->UseRealTime();

/// The first pass of a whole-buffer sum at its real launch size: 256 blocks of 512 threads over 1M floats, a tree
/// of block barriers in shared memory.
void launch_tree_sum_256x512(benchmark::State& state)
{
    constexpr unsigned int n = 1u << 20;
    float* in = nullptr;
    double* partial = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&in), n * sizeof(float));
    cudaMalloc(reinterpret_cast<void**>(&partial), 256 * sizeof(double));
    cudaMemset(in, 0, n * sizeof(float));
    for (auto _ : state) {
        halvex_cuda::bench::launch_tree_sum(256, in, partial, n, nullptr);
        cudaStreamSynchronize(nullptr);
    }
    cudaFree(in);
    cudaFree(partial);
}
BENCHMARK(launch_tree_sum_256x512)->Name("tree_sum_1m/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void copy_device_to_device_64mib_halvex(benchmark::State& state)
{
    void* src = nullptr;
    void* dst = nullptr;
    cudaMalloc(&src, copy_bytes);
    cudaMalloc(&dst, copy_bytes);
    cudaMemset(src, 1, copy_bytes);
    for (auto _ : state) {
        cudaMemcpy(dst, src, copy_bytes, cudaMemcpyDeviceToDevice);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copy_bytes));
    cudaFree(src);
    cudaFree(dst);
}
BENCHMARK(copy_device_to_device_64mib_halvex)->Name("copy_device_to_device_64mib/halvex")->UseRealTime();

void copy_device_to_device_64mib_baseline(benchmark::State& state)
{
    std::vector<unsigned char> src(copy_bytes, 1);
    std::vector<unsigned char> dst(copy_bytes, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), copy_bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copy_bytes));
}
BENCHMARK(copy_device_to_device_64mib_baseline)->Name("copy_device_to_device_64mib/baseline")->UseRealTime();

/// Allocating and freeing one block while 4096 idle streams exist (a stream pool after a very large plug-in) against
/// the same with none: a free waits only for streams that still have work queued.
void free_block(benchmark::State& state, int idle_streams)
{
    std::vector<cudaStream_t> streams(static_cast<std::size_t>(idle_streams));
    for (auto& stream : streams) {
        cudaStreamCreate(&stream);
    }
    for (auto _ : state) {
        void* block = nullptr;
        cudaMalloc(&block, 256);
        cudaFree(block);
    }
    for (auto stream : streams) {
        cudaStreamDestroy(stream);
    }
}
void free_beside_idle_streams_halvex(benchmark::State& state)
{
    free_block(state, 4096);
}
BENCHMARK(free_beside_idle_streams_halvex)->Name("free_beside_idle_streams/halvex");
void free_beside_idle_streams_baseline(benchmark::State& state)
{
    free_block(state, 0);
}
BENCHMARK(free_beside_idle_streams_baseline)->Name("free_beside_idle_streams/baseline");

/// A per-element kernel over 4M floats (y = a x + y) against the plain loop. Run once with HALVEX_CUDA_WORKERS=0
/// (one thread runs every block) and once with the default workers.
constexpr unsigned int axpy_n = 4u << 20;

void axpy_4m_halvex(benchmark::State& state)
{
    float* x = nullptr;
    float* y = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&x), axpy_n * sizeof(float));
    cudaMalloc(reinterpret_cast<void**>(&y), axpy_n * sizeof(float));
    cudaMemset(x, 0, axpy_n * sizeof(float));
    cudaMemset(y, 0, axpy_n * sizeof(float));
    for (auto _ : state) {
        halvex_cuda::bench::launch_axpy(axpy_n, 2.0f, x, y, nullptr);
        cudaStreamSynchronize(nullptr);
    }
    cudaFree(x);
    cudaFree(y);
}
BENCHMARK(axpy_4m_halvex)->Name("axpy_4m/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void axpy_4m_baseline(benchmark::State& state)
{
    std::vector<float> x(axpy_n, 0.0f);
    std::vector<float> y(axpy_n, 0.0f);
    for (auto _ : state) {
        const float a = 2.0f;
        for (unsigned int i = 0; i < axpy_n; ++i) {
            y[i] = a * x[i] + y[i];
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(axpy_4m_baseline)->Name("axpy_4m/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

/// The plain loop summing the same 1M floats in double.
void tree_sum_1m_baseline(benchmark::State& state)
{
    std::vector<float> in(1u << 20, 0.0f);
    for (auto _ : state) {
        double sum = 0.0;
        for (float v : in) {
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(tree_sum_1m_baseline)->Name("tree_sum_1m/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
