#include "test_kernels.hpp"

#include "counter_kernels.hpp"

namespace halvex_cuda::testing {

__global__ void kernel_fill(unsigned int* out, unsigned int value, unsigned int n)
{
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) {
        out[i] = value;
    }
}

__global__ void kernel_increment(const unsigned int* in, unsigned int* out, unsigned int n)
{
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) {
        out[i] = in[i] + 1;
    }
}

__global__ void kernel_positions(unsigned int* out) HALVEX_USES_BARRIERS
{
    const unsigned int block = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
    const unsigned int thread = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
    const unsigned int per_block = blockDim.x * blockDim.y * blockDim.z;
    HALVEX_SHARED(unsigned int, seen, [64]);
    seen[thread] = thread;
    __syncthreads();
    out[block * per_block + thread] = seen[per_block - 1 - thread] + 1000 * block;
}

__global__ void kernel_early_exit(unsigned int* out) HALVEX_USES_BARRIERS
{
    HALVEX_SHARED(unsigned int, cell, [1]);
    if (threadIdx.x >= 40) {
        return;
    }
    if (threadIdx.x == 0) {
        cell[0] = 7;
    }
    __syncthreads();
    out[threadIdx.x] = cell[0];
}

__global__ void kernel_undeclared_barrier(unsigned int* out)
{
    out[threadIdx.x] = 1;
    __syncthreads();
}

__global__ void kernel_split_barriers(unsigned int* out) HALVEX_USES_BARRIERS
{
    if (threadIdx.x < 16) {
        __syncwarp();
    } else {
        __syncthreads();
    }
    out[threadIdx.x] = 1;
}

__global__ void kernel_large_frame(unsigned int* out) HALVEX_USES_BARRIERS
{
    constexpr unsigned int count = 128 * 1024;
    volatile unsigned int local[count];
    for (unsigned int i = 0; i < count; ++i) {
        local[i] = i % 7;
    }
    __syncthreads();
    unsigned int sum = 0;
    for (unsigned int i = 0; i < count; ++i) {
        sum += local[i];
    }
    out[threadIdx.x] = sum;
}

__global__ void kernel_static_32k(unsigned int* out) HALVEX_USES_BARRIERS
{
    HALVEX_SHARED(unsigned int, cells, [8192]);
    cells[threadIdx.x] = threadIdx.x;
    __syncthreads();
    out[threadIdx.x] = cells[threadIdx.x];
}

__global__ void kernel_read_before_write(unsigned int* out)
{
    HALVEX_SHARED(unsigned int, cell, [1]);
    out[blockIdx.x] = cell[0];
    cell[0] = blockIdx.x;
}

template <unsigned int B>
__global__ void kernel_block_sum(const std::uint32_t* in, std::uint64_t* partial, unsigned int n) HALVEX_USES_BARRIERS
{
    HALVEX_DYNAMIC_SHARED(std::uint64_t, cells);
    const unsigned int t = threadIdx.x;
    std::uint64_t sum = 0;
    for (unsigned int i = blockIdx.x * B + t; i < n; i += gridDim.x * B) {
        sum += in[i];
    }
    cells[t] = sum;
    __syncthreads();
    for (unsigned int stride = B / 2; stride > 32; stride /= 2) {
        if (t < stride) {
            cells[t] += cells[t + stride];
        }
        __syncthreads();
    }
    if (t < 32) {
        for (unsigned int stride = 32; stride > 0; stride /= 2) {
            if (t < stride) {
                cells[t] += cells[t + stride];
            }
            __syncwarp();
        }
    }
    if (t == 0) {
        partial[blockIdx.x] = cells[0];
    }
}

void launch_block_sum_512(unsigned int blocks, const std::uint32_t* in, std::uint64_t* partial, unsigned int n,
                          cudaStream_t stream)
{
    HALVEX_LAUNCH(blocks, 512, 512 * sizeof(std::uint64_t), stream, kernel_block_sum<512>)(in, partial, n);
}

void launch_block_sum_256(unsigned int blocks, const std::uint32_t* in, std::uint64_t* partial, unsigned int n,
                          cudaStream_t stream)
{
    HALVEX_LAUNCH(blocks, 256, 256 * sizeof(std::uint64_t), stream, kernel_block_sum<256>)(in, partial, n);
}

__global__ void kernel_tree_sum(const float* in, float* partial, unsigned int n) HALVEX_USES_BARRIERS
{
    HALVEX_DYNAMIC_SHARED(float, sdata);
    const unsigned int t = threadIdx.x;
    const unsigned int i = blockIdx.x * blockDim.x + t;
    sdata[t] = i < n ? in[i] : 0.0f;
    __syncthreads();
    for (unsigned int stride = blockDim.x / 2; stride > 0; stride /= 2) {
        if (t < stride) {
            sdata[t] += sdata[t + stride];
        }
        __syncthreads();
    }
    if (t == 0) {
        partial[blockIdx.x] = sdata[0];
    }
}

void launch_tree_sum(unsigned int blocks, const float* in, float* partial, unsigned int n, cudaStream_t stream)
{
    HALVEX_LAUNCH(blocks, 256, 256 * sizeof(float), stream, kernel_tree_sum)(in, partial, n);
}

constexpr unsigned int tile_size = 32;
constexpr unsigned int tile_rows = 8;

// The tile has one column more than it is wide so that a column of it lies in 32 different banks.
__global__ void kernel_transpose(const float* in, float* out, unsigned int rows,
                                 unsigned int columns) HALVEX_USES_BARRIERS
{
    HALVEX_SHARED(float, tile, [tile_size][tile_size + 1]);
    unsigned int x = blockIdx.x * tile_size + threadIdx.x;
    unsigned int y = blockIdx.y * tile_size + threadIdx.y;
    for (unsigned int j = 0; j < tile_size; j += tile_rows) {
        if (x < columns && y + j < rows) {
            tile[threadIdx.y + j][threadIdx.x] = in[(y + j) * columns + x];
        }
    }
    __syncthreads();
    x = blockIdx.y * tile_size + threadIdx.x;
    y = blockIdx.x * tile_size + threadIdx.y;
    for (unsigned int j = 0; j < tile_size; j += tile_rows) {
        if (x < rows && y + j < columns) {
            out[(y + j) * rows + x] = tile[threadIdx.x][threadIdx.y + j];
        }
    }
}

void launch_transpose(const float* in, float* out, unsigned int rows, unsigned int columns, cudaStream_t stream)
{
    const dim3 grid((columns + tile_size - 1) / tile_size, (rows + tile_size - 1) / tile_size);
    HALVEX_LAUNCH(grid, dim3(tile_size, tile_rows), 0, stream, kernel_transpose)(in, out, rows, columns);
}

// Upper: each thread adds the cell above its own, else the one below.
template <bool WithBarrier, bool Upper>
__global__ void kernel_neighbour_sum(const unsigned int* in, unsigned int* out, unsigned int n) HALVEX_USES_BARRIERS
{
    HALVEX_SHARED(unsigned int, cells, [1024]);
    const unsigned int t = threadIdx.x;
    if (t < n) {
        cells[t] = in[t];
    }
    if (WithBarrier) {
        __syncthreads();
    }
    if (t < n) {
        if (Upper) {
            out[t] = cells[t] + (t + 1 < n ? cells[t + 1] : 0u);
        } else {
            out[t] = cells[t] + (t > 0 ? cells[t - 1] : 0u);
        }
    }
}

void launch_neighbour_sum(const unsigned int* in, unsigned int* out, unsigned int n, bool with_barrier,
                          cudaStream_t stream)
{
    if (with_barrier) {
        HALVEX_LAUNCH(1, n, 0, stream, kernel_neighbour_sum<true, false>)(in, out, n);
    } else {
        HALVEX_LAUNCH(1, n, 0, stream, kernel_neighbour_sum<false, false>)(in, out, n);
    }
}

void launch_upper_neighbour_sum(const unsigned int* in, unsigned int* out, unsigned int n, bool with_barrier,
                                cudaStream_t stream)
{
    if (with_barrier) {
        HALVEX_LAUNCH(1, n, 0, stream, kernel_neighbour_sum<true, true>)(in, out, n);
    } else {
        HALVEX_LAUNCH(1, n, 0, stream, kernel_neighbour_sum<false, true>)(in, out, n);
    }
}

template <bool PerThreadFlags>
__global__ void kernel_count_threads(unsigned int* out) HALVEX_USES_BARRIERS
{
    HALVEX_SHARED(unsigned int, counter, [1]);
    HALVEX_SHARED(unsigned int, flags, [1024]);
    const unsigned int t = threadIdx.x;
    if (t == 0) {
        counter[0] = 0;
    }
    __syncthreads();
    if (PerThreadFlags) {
        flags[t] = 1;
    } else {
        counter[0] = counter[0] + 1;
    }
    __syncthreads();
    if (t == 0) {
        unsigned int total = counter[0];
        if (PerThreadFlags) {
            for (unsigned int i = 0; i < blockDim.x; ++i) {
                total += flags[i];
            }
        }
        out[0] = total;
    }
}

void launch_count_threads(unsigned int* out, unsigned int n, bool per_thread_flags, cudaStream_t stream)
{
    if (per_thread_flags) {
        HALVEX_LAUNCH(1, n, 0, stream, kernel_count_threads<true>)(out);
    } else {
        HALVEX_LAUNCH(1, n, 0, stream, kernel_count_threads<false>)(out);
    }
}

namespace {
struct recorded_build {
};
}  // namespace

// counter++ by every thread between two barriers, in dynamic shared memory; the mended form counts each thread in a
// cell of its own, which thread 0 adds up behind the barrier.
template <bool Mended>
__global__ void kernel_increment_dynamic_counter(unsigned int* out) HALVEX_USES_BARRIERS
{
    HALVEX_DYNAMIC_SHARED(unsigned int, cells);
    const unsigned int t = threadIdx.x;
    cells[t] = 0;
    __syncthreads();
    if (Mended) {
        cells[t]++;
    } else {
        cells[0]++;
    }
    __syncthreads();
    if (t == 0) {
        unsigned int total = 0;
        for (unsigned int i = 0; i < blockDim.x; ++i) {
            total += Mended ? cells[i] : 0u;
        }
        out[0] = Mended ? total : cells[0];
    }
}

void launch_increment_counter(unsigned int* out, unsigned int n, bool dynamic_shared, bool mended, cudaStream_t stream)
{
    const std::size_t bytes = n * sizeof(unsigned int);
    if (dynamic_shared) {
        if (mended) {
            HALVEX_LAUNCH(1, n, bytes, stream, kernel_increment_dynamic_counter<true>)(out);
        } else {
            HALVEX_LAUNCH(1, n, bytes, stream, kernel_increment_dynamic_counter<false>)(out);
        }
    } else {
        launch_increment_static_counter<recorded_build>(out, n, mended, stream);
    }
}

__global__ void kernel_write_block_index(unsigned int* data)
{
    if (threadIdx.x == 0) {
        data[blockIdx.x] = blockIdx.x + 1;
    }
}

__global__ void kernel_read_previous_block(const unsigned int* data, unsigned int* out)
{
    if (threadIdx.x == 0) {
        out[blockIdx.x] = blockIdx.x > 0 ? data[blockIdx.x - 1] : 0u;
    }
}

__global__ void kernel_write_and_read_previous_block(unsigned int* data, unsigned int* out)
{
    if (threadIdx.x == 0) {
        data[blockIdx.x] = blockIdx.x + 1;
        out[blockIdx.x] = blockIdx.x > 0 ? data[blockIdx.x - 1] : 0u;
    }
}

void launch_read_previous_block(unsigned int* data, unsigned int* out, unsigned int blocks, bool two_launches,
                                cudaStream_t stream)
{
    if (two_launches) {
        HALVEX_LAUNCH(blocks, 32, 0, stream, kernel_write_block_index)(data);
        HALVEX_LAUNCH(blocks, 32, 0, stream, kernel_read_previous_block)(data, out);
    } else {
        HALVEX_LAUNCH(blocks, 32, 0, stream, kernel_write_and_read_previous_block)(data, out);
    }
}

__global__ void kernel_read_at(const unsigned int* in, unsigned int* out, unsigned int n)
{
    out[0] = in[n];
}

void launch_read_at(const unsigned int* in, unsigned int* out, unsigned int n, cudaStream_t stream)
{
    HALVEX_LAUNCH(1, 1, 0, stream, kernel_read_at)(in, out, n);
}

__global__ void kernel_record_order(unsigned int* counter, unsigned int* out)
{
    const unsigned int block = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
    const unsigned int thread = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
    out[block * blockDim.x * blockDim.y * blockDim.z + thread] = counter[0];
    counter[0] = counter[0] + 1;
}

void launch_record_order(unsigned int* counter, unsigned int* out, dim3 grid, dim3 block, cudaStream_t stream)
{
    HALVEX_LAUNCH(grid, block, 0, stream, kernel_record_order)(counter, out);
}

__global__ void kernel_fill_target(fill_target target, unsigned int value)
{
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < target.n) {
        target.out[i] = value;
    }
}

void launch_fill_target(fill_target target, unsigned int value, cudaStream_t stream)
{
    HALVEX_LAUNCH((target.n + 255) / 256, 256, 0, stream, kernel_fill_target)(target, value);
}

__global__ void kernel_device_math(const float* a, const float* b, const float* c, float* out, unsigned int n)
{
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) {
        out[6 * i + 0] = powf(a[i], b[i]);
        out[6 * i + 1] = static_cast<float>(log(static_cast<double>(a[i])));
        out[6 * i + 2] = sqrtf(a[i]);
        out[6 * i + 3] = fmaf(a[i], b[i], c[i]);
        out[6 * i + 4] = acosf(c[i]);
        out[6 * i + 5] = a[i] * b[i] + c[i];
    }
}

void launch_device_math(const float* a, const float* b, const float* c, float* out, unsigned int n, cudaStream_t stream)
{
    HALVEX_LAUNCH((n + 255) / 256, 256, 0, stream, kernel_device_math)(a, b, c, out, n);
}

}  // namespace halvex_cuda::testing
