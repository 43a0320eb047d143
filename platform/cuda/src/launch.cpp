// Kernel launches: validation, queueing, and the execution of blocks, sequentially or as fibers.
#include <halvex_cuda/launch.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include <boost/context/fiber.hpp>
#include <boost/context/stack_context.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "runtime_state.hpp"
#include "stream.hpp"
#include "worker_pool.hpp"

thread_local uint3 threadIdx{0, 0, 0};
thread_local uint3 blockIdx{0, 0, 0};
thread_local dim3 blockDim{1, 1, 1};
thread_local dim3 gridDim{1, 1, 1};

namespace halvex_cuda::detail {
namespace {

namespace ctx = boost::context;

// ASan must be told about every switch between stacks, or it reports the fibers' frames as errors.
#if defined(__SANITIZE_ADDRESS__)
void start_switch(void** fake_stack, const void* bottom, std::size_t size) noexcept
{
    __sanitizer_start_switch_fiber(fake_stack, bottom, size);
}
void finish_switch(void* fake_stack, const void** bottom, std::size_t* size) noexcept
{
    __sanitizer_finish_switch_fiber(fake_stack, bottom, size);
}
#else
void start_switch(void**, const void*, std::size_t) noexcept
{
}
void finish_switch(void*, const void**, std::size_t*) noexcept
{
}
#endif

/// Fiber stacks of one host thread, kept for the next block: mapping a stack costs more than running a thread.
/// Each stack has an inaccessible guard page below it, so an overflow faults instead of corrupting a neighbour.
class stack_cache {
public:
    ~stack_cache()
    {
        for (auto& sc : free_) {
            unmap(sc);
        }
    }

    ctx::stack_context allocate()
    {
        if (!free_.empty()) {
            auto sc = free_.back();
            free_.pop_back();
            return sc;
        }
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t usable = runtime_state::instance().fiber_stack_bytes;
        void* base = ::mmap(nullptr, usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            fatal("cannot map a fiber stack of %zu bytes", usable + page);
        }
        ::mprotect(base, page, PROT_NONE);
        ctx::stack_context sc;
        sc.size = usable;
        sc.sp = static_cast<char*>(base) + page + usable;
        return sc;
    }

    void deallocate(ctx::stack_context& sc) noexcept
    {
        if (free_.size() < max_cached) {
            free_.push_back(sc);
        } else {
            unmap(sc);
        }
    }

private:
    static constexpr std::size_t max_cached = 1024;  ///< a block never needs more at once
    static void unmap(ctx::stack_context& sc) noexcept
    {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        ::munmap(static_cast<char*>(sc.sp) - sc.size - page, sc.size + page);
    }
    std::vector<ctx::stack_context> free_;
};

thread_local stack_cache tls_stacks;

/// Hands out stacks from the cache of the thread that runs the block; records the last one for the ASan hooks.
struct cached_stack_allocator {
    ctx::stack_context* last = nullptr;
    ctx::stack_context allocate()
    {
        auto sc = tls_stacks.allocate();
        if (last != nullptr) {
            *last = sc;
        }
        return sc;
    }
    void deallocate(ctx::stack_context& sc) noexcept { tls_stacks.deallocate(sc); }
};

enum class thread_state {
    runnable,
    at_block_barrier,
    at_warp_barrier,
    finished
};

struct block_run;

/// One kernel thread of a cooperative block.
struct fiber_thread {
    block_run* block = nullptr;
    uint3 index{};
    unsigned int linear = 0;
    thread_state state = thread_state::runnable;
    unsigned int warp_mask = 0;
    ctx::fiber context;
    ctx::stack_context stack{};
    void* fake_stack = nullptr;
};

/// The block the calling host thread is running; valid inside a kernel only.
struct block_run {
    const kernel_info* info = nullptr;
    bound_kernel* kernel = nullptr;
    unsigned char* dynamic_shared = nullptr;
    std::size_t dynamic_bytes = 0;
    std::size_t shared_limit = 0;  ///< static plus dynamic bytes a block may have
    std::size_t static_bytes = 0;  ///< of the static shared arrays declared so far in this block
    std::uint64_t generation = 0;  ///< tells this block's static arrays from those of earlier blocks
    thread_order order = thread_order::forward;
    std::vector<fiber_thread> threads;  ///< cooperative blocks only
    ctx::fiber scheduler;               ///< the suspended scheduler while a fiber runs
    const void* scheduler_stack_bottom = nullptr;
    std::size_t scheduler_stack_size = 0;
    void* scheduler_fake_stack = nullptr;
};

thread_local block_run* tls_block = nullptr;
thread_local fiber_thread* tls_thread = nullptr;

/// Per host thread: the dynamic shared memory of the block it runs, reused from block to block, and the block
/// generation in which each static shared array (a thread_local of this host thread) was last poisoned.
struct shared_buffers {
    std::vector<unsigned char> dynamic;
    std::vector<std::pair<void*, std::uint64_t>> statics;
    std::uint64_t generation = 0;
};
thread_local shared_buffers tls_shared;

/// The order in which the threads of a block run in one round between barriers. Shuffles are seeded by the block
/// and the round, so a failing order comes back on every run.
void order_threads(std::vector<unsigned int>& order, thread_order how, std::uint64_t seed)
{
    std::iota(order.begin(), order.end(), 0u);
    if (how == thread_order::reverse) {
        std::reverse(order.begin(), order.end());
    } else if (how == thread_order::shuffle) {
        std::mt19937_64 random(seed);
        std::shuffle(order.begin(), order.end(), random);
    }
}

std::uint64_t block_seed() noexcept
{
    return (static_cast<std::uint64_t>(blockIdx.z) << 42) ^ (static_cast<std::uint64_t>(blockIdx.y) << 21) ^ blockIdx.x;
}

/// Called on a fiber: parks it until the scheduler resumes it, then restores the thread's position.
void park(thread_state why, unsigned int mask)
{
    fiber_thread* self = tls_thread;
    block_run* block = self->block;
    self->state = why;
    self->warp_mask = mask;
    start_switch(&self->fake_stack, block->scheduler_stack_bottom, block->scheduler_stack_size);
    block->scheduler = std::move(block->scheduler).resume();
    finish_switch(self->fake_stack, &block->scheduler_stack_bottom, &block->scheduler_stack_size);
    tls_thread = self;
    threadIdx = self->index;
}

void resume_thread(block_run& block, fiber_thread& t)
{
    start_switch(&block.scheduler_fake_stack, static_cast<char*>(t.stack.sp) - t.stack.size, t.stack.size);
    t.context = std::move(t.context).resume();
    finish_switch(block.scheduler_fake_stack, nullptr, nullptr);
}

/// Releases the barriers every participant has reached; false when none can be released (a deadlock).
bool release_barriers(block_run& block)
{
    auto& threads = block.threads;
    bool released = false;
    const std::size_t n = threads.size();
    for (std::size_t warp_begin = 0; warp_begin < n; warp_begin += warpSize) {
        const std::size_t warp_end = std::min(n, warp_begin + warpSize);
        std::vector<std::size_t> ready;
        for (std::size_t i = warp_begin; i < warp_end; ++i) {
            if (threads[i].state != thread_state::at_warp_barrier) {
                continue;
            }
            bool all_there = true;
            for (std::size_t j = warp_begin; j < warp_end && all_there; ++j) {
                const bool named = (threads[i].warp_mask >> (j - warp_begin)) & 1u;
                all_there = !named || threads[j].state == thread_state::at_warp_barrier ||
                            threads[j].state == thread_state::finished;
            }
            if (all_there) {
                ready.push_back(i);
            }
        }
        for (auto i : ready) {
            threads[i].state = thread_state::runnable;
            released = true;
        }
    }
    if (released) {
        return true;
    }
    // Threads that have returned count as arrived, as on the device.
    const bool all_at_block_barrier = std::all_of(threads.begin(), threads.end(), [](const fiber_thread& t) {
        return t.state == thread_state::at_block_barrier || t.state == thread_state::finished;
    });
    if (!all_at_block_barrier) {
        return false;
    }
    for (auto& t : threads) {
        if (t.state == thread_state::at_block_barrier) {
            t.state = thread_state::runnable;
            released = true;
        }
    }
    return released;
}

void run_cooperative_block(block_run& block, unsigned int thread_count)
{
    block.threads.clear();
    block.threads.resize(thread_count);
    unsigned int linear = 0;
    for (unsigned int z = 0; z < blockDim.z; ++z) {
        for (unsigned int y = 0; y < blockDim.y; ++y) {
            for (unsigned int x = 0; x < blockDim.x; ++x, ++linear) {
                auto& t = block.threads[linear];
                t.block = &block;
                t.index = {x, y, z};
                t.linear = linear;
                t.context = ctx::fiber(std::allocator_arg, cached_stack_allocator{&t.stack},
                                       [&t](ctx::fiber&& scheduler) {
                                           block_run* b = t.block;
                                           b->scheduler = std::move(scheduler);
                                           finish_switch(nullptr, &b->scheduler_stack_bottom, &b->scheduler_stack_size);
                                           tls_thread = &t;
                                           threadIdx = t.index;
                                           b->kernel->run();
                                           t.state = thread_state::finished;
                                           // This stack is about to go away: no fake stack to keep.
                                           start_switch(nullptr, b->scheduler_stack_bottom, b->scheduler_stack_size);
                                           return std::move(b->scheduler);
                                       });
            }
        }
    }
    std::vector<unsigned int> order(thread_count);
    const std::uint64_t seed = block_seed();
    for (std::uint64_t round = 0;; ++round) {
        order_threads(order, block.order, seed * 1000003u + round);
        for (unsigned int i : order) {
            auto& t = block.threads[i];
            if (t.state == thread_state::runnable) {
                resume_thread(block, t);
            }
        }
        const bool all_finished = std::all_of(block.threads.begin(), block.threads.end(),
                                              [](const fiber_thread& t) { return t.state == thread_state::finished; });
        if (all_finished) {
            break;
        }
        if (!release_barriers(block)) {
            fatal("kernel %s: the threads of block (%u,%u,%u) wait at barriers that can never be passed",
                  block.info->name, blockIdx.x, blockIdx.y, blockIdx.z);
        }
    }
    tls_thread = nullptr;
}

void run_sequential_block(block_run& block, unsigned int thread_count)
{
    if (block.order == thread_order::forward) {
        block.kernel->run_block_in_order(blockDim);
        return;
    }
    std::vector<unsigned int> order(thread_count);
    order_threads(order, block.order, block_seed());
    for (unsigned int linear : order) {
        threadIdx = {linear % blockDim.x, (linear / blockDim.x) % blockDim.y, linear / (blockDim.x * blockDim.y)};
        block.kernel->run();
    }
}

/// Runs the whole grid; called when the launch reaches its place in the stream.
void run_grid(const kernel_info& info, bound_kernel& kernel, dim3 grid, dim3 block, std::size_t shared_bytes,
              std::size_t shared_limit)
{
    const std::size_t blocks = static_cast<std::size_t>(grid.x) * grid.y * grid.z;
    const unsigned int thread_count = block.x * block.y * block.z;
    const thread_order order = runtime_state::instance().order.load();
    parallel_for(blocks, [&](std::size_t b) {
        gridDim = grid;
        blockDim = block;
        blockIdx = {static_cast<unsigned int>(b % grid.x), static_cast<unsigned int>((b / grid.x) % grid.y),
                    static_cast<unsigned int>(b / (static_cast<std::size_t>(grid.x) * grid.y))};
        auto& buffers = tls_shared;
        // Shared memory starts out as garbage on the device too; the poison makes reads before writes visible.
        buffers.dynamic.assign(std::max<std::size_t>(shared_bytes, 1), poison_byte);
        block_run run;
        run.info = &info;
        run.kernel = &kernel;
        run.dynamic_shared = buffers.dynamic.data();
        run.dynamic_bytes = shared_bytes;
        run.shared_limit = shared_limit;
        run.generation = ++buffers.generation;
        run.order = order;
        tls_block = &run;
        if (info.mode == sync_mode::barrier_free) {
            run_sequential_block(run, thread_count);
        } else {
            run_cooperative_block(run, thread_count);
        }
        tls_block = nullptr;
    });
}

struct call_configuration {
    dim3 grid;
    dim3 block;
    std::size_t shared_mem;
    cudaStream_t stream;
};
thread_local std::vector<call_configuration> tls_configurations;

}  // namespace

bool device_can_access(const void* ptr) noexcept
{
    auto r = find_region(ptr);
    if (!r || r->free_queued) {
        return false;
    }
    switch (r->kind) {
    case region_kind::device:
    case region_kind::managed: return true;
    case region_kind::pinned: {
        auto& s = runtime_state::instance();
        std::scoped_lock lock(s.mutex);
        return s.devices[current_device()].properties.unifiedAddressing != 0;
    }
    }
    return false;
}

void* dynamic_shared_base() noexcept
{
    if (tls_block == nullptr) {
        fatal("dynamic shared memory used outside a kernel");
    }
    return tls_block->dynamic_shared;
}

void declare_static_shared(void* array, std::size_t bytes) noexcept
{
    if (tls_block == nullptr) {
        fatal("a static shared array was declared outside a kernel");
    }
    block_run& block = *tls_block;
    auto& statics = tls_shared.statics;
    auto known = std::find_if(statics.begin(), statics.end(), [array](const auto& s) { return s.first == array; });
    if (known != statics.end() && known->second == block.generation) {
        return;
    }
    if (known == statics.end()) {
        statics.emplace_back(array, block.generation);
    } else {
        known->second = block.generation;
    }
    std::memset(array, poison_byte, bytes);
    block.static_bytes += bytes;
    std::size_t learned = block.info->static_shared_bytes.load();
    while (learned < block.static_bytes &&
           !block.info->static_shared_bytes.compare_exchange_weak(learned, block.static_bytes)) {
    }
    if (block.static_bytes + block.dynamic_bytes > block.shared_limit) {
        // On the device the launch itself fails; here the static part is known only once the kernel runs, so the
        // first launch stops the process and later ones fail with cudaErrorInvalidValue.
        fatal("kernel %s: %zu bytes of static and %zu bytes of dynamic shared memory exceed the %zu bytes of a block",
              block.info->name, block.static_bytes, block.dynamic_bytes, block.shared_limit);
    }
}

}  // namespace halvex_cuda::detail

using namespace halvex_cuda::detail;

void __syncthreads() noexcept
{
    if (tls_block == nullptr) {
        fatal("__syncthreads called outside a kernel");
    }
    if (tls_block->info->mode == halvex_cuda::sync_mode::barrier_free) {
        fatal("kernel %s was launched barrier_free but reached __syncthreads", tls_block->info->name);
    }
    park(thread_state::at_block_barrier, 0);
}

void __syncwarp(unsigned int mask) noexcept
{
    if (tls_block == nullptr) {
        fatal("__syncwarp called outside a kernel");
    }
    if (tls_block->info->mode == halvex_cuda::sync_mode::barrier_free) {
        fatal("kernel %s was launched barrier_free but reached __syncwarp", tls_block->info->name);
    }
    const unsigned int lane = tls_thread->linear % warpSize;
    if (((mask >> lane) & 1u) == 0) {
        fatal("kernel %s: __syncwarp mask 0x%08x does not name the calling lane %u", tls_block->info->name, mask, lane);
    }
    park(thread_state::at_warp_barrier, mask);
}

unsigned int __cudaPushCallConfiguration(dim3 grid_dim, dim3 block_dim, std::size_t shared_mem,
                                         cudaStream_t stream) noexcept
{
    tls_configurations.push_back({grid_dim, block_dim, shared_mem, stream});
    return 0;
}

cudaError_t __cudaPopCallConfiguration(dim3* grid_dim, dim3* block_dim, std::size_t* shared_mem,
                                       cudaStream_t* stream) noexcept
{
    if (tls_configurations.empty() || grid_dim == nullptr || block_dim == nullptr || shared_mem == nullptr ||
        stream == nullptr) {
        return record(cudaErrorInvalidConfiguration);
    }
    const auto c = tls_configurations.back();
    tls_configurations.pop_back();
    *grid_dim = c.grid;
    *block_dim = c.block;
    *shared_mem = c.shared_mem;
    *stream = c.stream;
    return cudaSuccess;
}

cudaError_t cudaLaunchKernel(const void* func, dim3 grid_dim, dim3 block_dim, void** args, std::size_t shared_mem,
                             cudaStream_t stream) noexcept
{
    if (auto status = enter_device("cudaLaunchKernel"); status != cudaSuccess) {
        return status;
    }
    const auto* info = static_cast<const kernel_info*>(func);
    if (info == nullptr || info->magic != kernel_info_magic) {
        return record(cudaErrorInvalidDeviceFunction);
    }
    if (args == nullptr && info->arity > 0) {
        return record(cudaErrorInvalidValue);
    }
    cudaDeviceProp props{};
    {
        auto& s = runtime_state::instance();
        std::scoped_lock lock(s.mutex);
        props = s.devices[current_device()].properties;
    }
    const unsigned long long threads = 1ull * block_dim.x * block_dim.y * block_dim.z;
    if (grid_dim.x == 0 || grid_dim.y == 0 || grid_dim.z == 0 || threads == 0 ||
        threads > static_cast<unsigned long long>(props.maxThreadsPerBlock) ||
        block_dim.x > static_cast<unsigned int>(props.maxThreadsDim[0]) ||
        block_dim.y > static_cast<unsigned int>(props.maxThreadsDim[1]) ||
        block_dim.z > static_cast<unsigned int>(props.maxThreadsDim[2]) ||
        grid_dim.x > static_cast<unsigned int>(props.maxGridSize[0]) ||
        grid_dim.y > static_cast<unsigned int>(props.maxGridSize[1]) ||
        grid_dim.z > static_cast<unsigned int>(props.maxGridSize[2])) {
        return record(cudaErrorInvalidConfiguration);
    }
    if (shared_mem + info->static_shared_bytes.load() > props.sharedMemPerBlock) {
        return record(cudaErrorInvalidValue);
    }
    auto s = find_stream(stream);
    if (!s) {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (int bad = info->first_unreachable_pointer(args); bad >= 0) {
        // On the device this is a fault while the kernel runs; here it is caught before anything runs.
        report("kernel %s: argument %d points to memory the device cannot reach (host memory or a freed block)",
               info->name, bad);
        return record(cudaErrorIllegalAddress);
    }
    std::shared_ptr<bound_kernel> kernel = info->bind(args);
    const std::size_t limit = props.sharedMemPerBlock;
    enqueue_on(s, halvex_cuda::operation_kind::kernel, info->name,
               [info, kernel, grid_dim, block_dim, shared_mem, limit] {
                   run_grid(*info, *kernel, grid_dim, block_dim, shared_mem, limit);
               });
    return cudaSuccess;
}
