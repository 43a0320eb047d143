// Kernel launches: validation, queueing, and the execution of blocks, sequentially or as fibers.
#include <halvex_cuda/launch.hpp>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include <boost/context/detail/fcontext.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "access_check.hpp"
#include "runtime_state.hpp"
#include "stream.hpp"
#include "worker_pool.hpp"

thread_local constinit uint3 threadIdx{0, 0, 0};
thread_local constinit uint3 blockIdx{0, 0, 0};
thread_local constinit dim3 blockDim{1, 1, 1};
thread_local constinit dim3 gridDim{1, 1, 1};

namespace halvex_cuda::detail {
namespace {

// The bare context jump of Boost.Context: a fiber switch is the hot path of barrier kernels, and a fiber here never
// ends or unwinds, so the fiber class's bookkeeping buys nothing.
namespace ctx = boost::context::detail;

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

/// A fiber stack with an inaccessible guard page below it, so an overflow faults instead of corrupting a neighbour.
struct guarded_stack {
    char* mapped = nullptr;  ///< end of the mapping
    std::size_t mapped_bytes = 0;
    void* top = nullptr;
    std::size_t size = 0;

    /// colour: the stacks' tops are staggered by cache lines, so that the hot frames of a block's fibers, which run
    /// one after another, do not all fall into the same cache sets.
    guarded_stack(std::size_t usable, std::size_t colour)
    {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* base = ::mmap(nullptr, usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            fatal("cannot map a fiber stack of %zu bytes", usable + page);
        }
        ::mprotect(base, page, PROT_NONE);
        mapped = static_cast<char*>(base) + page + usable;
        mapped_bytes = usable + page;
        top = mapped - (colour * 7 % 64) * 64;
        size = usable - static_cast<std::size_t>(mapped - static_cast<char*>(top));
    }
    ~guarded_stack() { ::munmap(mapped - mapped_bytes, mapped_bytes); }
    guarded_stack(const guarded_stack&) = delete;
    guarded_stack& operator=(const guarded_stack&) = delete;
    const void* bottom() const { return static_cast<const char*>(top) - size; }
};

enum class thread_state {
    runnable,
    at_block_barrier,
    at_warp_barrier,
    finished
};

/// One kernel thread of a cooperative block.
struct fiber_slot;

struct kernel_thread {
    uint3 index{};
    unsigned int linear = 0;
    thread_state state = thread_state::runnable;
    unsigned int warp_mask = 0;
    fiber_slot* slot = nullptr;  ///< the fiber that runs it
};

/// A fiber of the host thread. It lives as long as the host thread and runs one kernel thread after another, block
/// after block: creating a fiber costs more than running a small kernel thread.
struct fiber_slot {
    fiber_slot(std::size_t stack_bytes, std::size_t index) : stack(stack_bytes, index) {}
    guarded_stack stack;
    ctx::fcontext_t context = nullptr;  ///< the fiber while it is suspended
    void* fake_stack = nullptr;
    kernel_thread* assigned = nullptr;
};

struct block_resources;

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
    std::uint64_t seed = 0;
    access_checker* checker = nullptr;
    block_resources* resources = nullptr;           ///< the running host thread's
    std::vector<kernel_thread>* threads = nullptr;  ///< cooperative blocks only
    std::vector<unsigned int> round;                ///< the threads that run in this round, in turn
    std::vector<fiber_slot*> round_slots;           ///< their fibers
    std::size_t cursor = 0;                         ///< the position in round of the thread running now
    unsigned int at_block_barrier = 0;              ///< threads that wait at __syncthreads
    unsigned int at_warp_barrier = 0;               ///< threads that wait at __syncwarp
    unsigned int finished = 0;
    ctx::fcontext_t scheduler = nullptr;  ///< the host thread's own context while a fiber runs
};

thread_local block_run* tls_block = nullptr;
thread_local kernel_thread* tls_thread = nullptr;

/// The stack of the calling host thread, which the ASan hooks need when a fiber switches back to it.
struct host_stack {
    const void* bottom = nullptr;
    std::size_t size = 0;
    host_stack()
    {
        pthread_attr_t attr;
        if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            ::pthread_attr_getstack(&attr, &addr, &size);
            bottom = addr;
            ::pthread_attr_destroy(&attr);
        }
    }
};
thread_local host_stack tls_host_stack;

/// Suspends the running context, keeping it in *save, and resumes target: one jump, wherever the two stand. The
/// side that is resumed stores the context it was resumed from where the jumper asked.
void jump(ctx::fcontext_t* save, ctx::fcontext_t target)
{
    const ctx::transfer_t from = ctx::jump_fcontext(target, save);
    *static_cast<ctx::fcontext_t*>(from.data) = from.fctx;
}

void fiber_main(ctx::transfer_t from);

/// The fibers of one host thread; slot i runs thread i of the block in hand.
class fiber_pool {
public:
    fiber_slot& slot(std::size_t i)
    {
        while (slots_.size() <= i) {
            auto s = std::make_unique<fiber_slot>(runtime_state::instance().fiber_stack_bytes, slots_.size());
            s->context = ctx::make_fcontext(s->stack.top, s->stack.size, fiber_main);
            slots_.push_back(std::move(s));
        }
        return *slots_[i];
    }

private:
    std::vector<std::unique_ptr<fiber_slot>> slots_;
};

/// Per host thread: the dynamic shared memory of the block it runs, reused from block to block, and the block
/// generation in which each static shared array (a thread_local of this host thread) was last poisoned.
struct shared_buffers {
    std::vector<unsigned char> dynamic;
    std::vector<std::pair<void*, std::uint64_t>> statics;
    std::uint64_t generation = 0;
};

/// What a host thread needs to run blocks, kept from block to block.
struct block_resources {
    fiber_pool fibers;
    std::vector<kernel_thread> kernel_threads;
    shared_buffers shared;
};

/// The calling thread's block resources while they exist. A plain pointer: it stays readable while the thread's
/// thread_local objects are destroyed, and queued work can still run then (see late_resources).
thread_local block_resources* tls_resources = nullptr;
/// Set once the calling thread's own resources are freed, as it ends.
thread_local bool tls_resources_freed = false;

/// Owns the calling thread's block resources and frees them as the thread ends.
struct resources_owner {
    std::unique_ptr<block_resources> owned;
    ~resources_owner()
    {
        tls_resources = nullptr;
        tls_resources_freed = true;
    }
};
thread_local resources_owner tls_resources_owner;

/// The calling thread's block resources, made on first use.
block_resources& thread_resources()
{
    if (tls_resources == nullptr) {
        tls_resources_owner.owned = std::make_unique<block_resources>();
        tls_resources = tls_resources_owner.owned.get();
    }
    return *tls_resources;
}

/// Lends the calling thread block resources for one grid when its own are already freed. Deferred work runs on
/// whichever thread synchronises, and that can be a thread whose thread_locals are gone: its per-thread stream
/// drains as the thread ends, and static destructors that synchronise (memory pools freeing their blocks) run what
/// is still queued at exit.
class late_resources {
public:
    late_resources()
    {
        if (tls_resources == nullptr && tls_resources_freed) {
            lent_ = std::make_unique<block_resources>();
            tls_resources = lent_.get();
        }
    }
    ~late_resources()
    {
        if (lent_) {
            tls_resources = nullptr;
        }
    }
    late_resources(const late_resources&) = delete;
    late_resources& operator=(const late_resources&) = delete;

private:
    std::unique_ptr<block_resources> lent_;
};

/// Guard bytes after a checked block's dynamic shared memory, which no kernel may touch.
constexpr std::size_t shared_guard_bytes = 64;

/// Numbers 0 .. order.size() - 1 in the order how gives; shuffles are drawn from seed.
void order_indices(std::vector<unsigned int>& order, thread_order how, std::uint64_t seed)
{
    if (how == thread_order::reverse) {
        std::reverse(order.begin(), order.end());
    } else if (how == thread_order::shuffle) {
        std::mt19937_64 random(seed);
        std::shuffle(order.begin(), order.end(), random);
    }
}

std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept
{
    // splitmix64 of the pair: neighbouring blocks and rounds get unrelated shuffles.
    std::uint64_t z = a + 0x9e3779b97f4a7c15ull * (b + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint64_t block_seed(const block_run& block) noexcept
{
    const std::uint64_t linear = (static_cast<std::uint64_t>(blockIdx.z) * gridDim.y + blockIdx.y) * gridDim.x +
                                 blockIdx.x;
    return mix(block.seed, linear);
}

void set_position(const kernel_thread& t) noexcept
{
    tls_thread = const_cast<kernel_thread*>(&t);
    threadIdx = t.index;
    tls_checked_thread = t.linear;
}

/// Called on a fiber whose kernel thread parks or ends: hands control to the next thread of the round, or back to
/// the host thread after the last one. Returns when the scheduler resumes this fiber.
void hand_off(fiber_slot& self)
{
    block_run& block = *tls_block;
    const std::size_t next = ++block.cursor;
    if (next < block.round.size()) {
        fiber_slot& target = *block.round_slots[next];
        tls_thread = target.assigned;  // a fiber that starts finds its slot by it
        start_switch(&self.fake_stack, target.stack.bottom(), target.stack.size);
        jump(&self.context, target.context);
    } else {
        start_switch(&self.fake_stack, tls_host_stack.bottom, tls_host_stack.size);
        jump(&self.context, block.scheduler);
    }
    finish_switch(self.fake_stack, nullptr, nullptr);
}

/// A fiber's whole life: run the kernel thread assigned to it, hand off, and again once it is resumed for another.
/// Its stack holds nothing to destroy, so a fiber is never unwound: its stack is unmapped with the host thread.
void fiber_main(ctx::transfer_t from)
{
    *static_cast<ctx::fcontext_t*>(from.data) = from.fctx;
    fiber_slot& slot = *tls_thread->slot;
    finish_switch(nullptr, nullptr, nullptr);
    for (;;) {
        kernel_thread& t = *slot.assigned;
        set_position(t);
        tls_block->kernel->run();
        t.state = thread_state::finished;
        ++tls_block->finished;
        hand_off(slot);
    }
}

/// Called on a fiber: parks its kernel thread until a barrier releases it, then restores the thread's position.
void park(thread_state why, unsigned int mask)
{
    kernel_thread* self = tls_thread;
    self->state = why;
    self->warp_mask = mask;
    ++(why == thread_state::at_block_barrier ? tls_block->at_block_barrier : tls_block->at_warp_barrier);
    hand_off(*self->slot);
    set_position(*self);
}

/// Releases the barriers every participant has reached; false when none can be released (a deadlock).
bool release_barriers(block_run& block)
{
    auto& threads = *block.threads;
    bool released = false;
    const std::size_t n = threads.size();
    for (std::size_t warp_begin = 0; warp_begin < n; warp_begin += warpSize) {
        const std::size_t warp_end = std::min(n, warp_begin + warpSize);
        unsigned int ready = 0;  // lanes whose warp barrier every lane it names has reached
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
            ready |= all_there ? 1u << (i - warp_begin) : 0u;
        }
        for (std::size_t i = warp_begin; i < warp_end; ++i) {
            if ((ready >> (i - warp_begin)) & 1u) {
                threads[i].state = thread_state::runnable;
            }
        }
        if (ready != 0) {
            released = true;
            if (block.checker != nullptr) {
                block.checker->warp_barrier(static_cast<unsigned int>(warp_begin / warpSize));
            }
        }
    }
    if (released) {
        return true;
    }
    // Threads that have returned count as arrived, as on the device.
    const bool all_at_block_barrier = std::all_of(threads.begin(), threads.end(), [](const kernel_thread& t) {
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
    if (released && block.checker != nullptr) {
        block.checker->block_barrier();
    }
    return released;
}

void run_cooperative_block(block_run& block, unsigned int thread_count)
{
    auto& threads = block.resources->kernel_threads;
    threads.resize(thread_count);
    unsigned int linear = 0;
    for (unsigned int z = 0; z < blockDim.z; ++z) {
        for (unsigned int y = 0; y < blockDim.y; ++y) {
            for (unsigned int x = 0; x < blockDim.x; ++x, ++linear) {
                auto& t = threads[linear];
                fiber_slot& slot = block.resources->fibers.slot(linear);
                t = kernel_thread{{x, y, z}, linear, thread_state::runnable, 0, &slot};
                slot.assigned = &t;
            }
        }
    }
    block.threads = &threads;
    block.round.resize(thread_count);
    block.round_slots.resize(thread_count);
    std::iota(block.round.begin(), block.round.end(), 0u);
    for (unsigned int i = 0; i < thread_count; ++i) {
        block.round_slots[i] = threads[i].slot;
    }
    const std::uint64_t seed = block_seed(block);
    void* fake_stack = nullptr;
    for (std::uint64_t round = 0;; ++round) {
        if (block.round.empty()) {
            fatal("kernel %s: the threads of block (%u,%u,%u) wait at barriers that can never be passed",
                  block.info->name, blockIdx.x, blockIdx.y, blockIdx.z);
        }
        if (block.order != thread_order::forward) {
            order_indices(block.round, block.order, mix(seed, round));
            for (std::size_t i = 0; i < block.round.size(); ++i) {
                block.round_slots[i] = threads[block.round[i]].slot;
            }
        }
        block.cursor = 0;
        fiber_slot& first = *block.round_slots.front();
        tls_thread = first.assigned;  // a fiber that starts finds its slot by it
        start_switch(&fake_stack, first.stack.bottom(), first.stack.size);
        jump(&block.scheduler, first.context);
        finish_switch(fake_stack, nullptr, nullptr);
        if (block.finished == thread_count) {
            break;
        }
        // Every thread of the round has parked or ended. The common case, a block barrier that all have reached,
        // is released in one pass that also lists the next round.
        block.round.clear();
        block.round_slots.clear();
        if (block.at_warp_barrier == 0) {
            for (auto& t : threads) {
                if (t.state == thread_state::at_block_barrier) {
                    t.state = thread_state::runnable;
                    block.round.push_back(t.linear);
                    block.round_slots.push_back(t.slot);
                }
            }
            block.at_block_barrier = 0;
            if (block.checker != nullptr) {
                block.checker->block_barrier();
            }
            continue;
        }
        if (!release_barriers(block)) {
            fatal("kernel %s: the threads of block (%u,%u,%u) wait at barriers that can never be passed",
                  block.info->name, blockIdx.x, blockIdx.y, blockIdx.z);
        }
        block.at_block_barrier = 0;
        block.at_warp_barrier = 0;
        for (auto& t : threads) {
            block.at_block_barrier += t.state == thread_state::at_block_barrier ? 1 : 0;
            block.at_warp_barrier += t.state == thread_state::at_warp_barrier ? 1 : 0;
            if (t.state == thread_state::runnable) {
                block.round.push_back(t.linear);
                block.round_slots.push_back(t.slot);
            }
        }
    }
    tls_thread = nullptr;
}

void run_sequential_block(block_run& block, unsigned int thread_count)
{
    if (block.order == thread_order::forward && block.checker == nullptr) {
        block.kernel->run_block_in_order(blockDim);
        return;
    }
    std::vector<unsigned int> order(thread_count);
    std::iota(order.begin(), order.end(), 0u);
    order_indices(order, block.order, block_seed(block));
    for (unsigned int linear : order) {
        threadIdx = {linear % blockDim.x, (linear / blockDim.x) % blockDim.y, linear / (blockDim.x * blockDim.y)};
        tls_checked_thread = linear;
        block.kernel->run();
    }
}

/// Runs block number b of the grid (in the launch's block order) on the calling host thread.
void run_block(const kernel_info& info, bound_kernel& kernel, dim3 grid, dim3 block, std::size_t shared_bytes,
               std::size_t shared_limit, thread_order order, std::uint64_t seed, access_checker* checker, std::size_t b)
{
    gridDim = grid;
    blockDim = block;
    blockIdx = {static_cast<unsigned int>(b % grid.x), static_cast<unsigned int>((b / grid.x) % grid.y),
                static_cast<unsigned int>(b / (static_cast<std::size_t>(grid.x) * grid.y))};
    block_resources& resources = thread_resources();
    auto& buffers = resources.shared;
    // Shared memory starts out as garbage on the device too; the poison makes reads before writes visible.
    buffers.dynamic.assign(std::max<std::size_t>(shared_bytes, 1) + shared_guard_bytes, poison_byte);
    block_run run;
    run.info = &info;
    run.kernel = &kernel;
    run.resources = &resources;
    run.dynamic_shared = buffers.dynamic.data();
    run.dynamic_bytes = shared_bytes;
    run.shared_limit = shared_limit;
    run.generation = ++buffers.generation;
    run.order = order;
    run.seed = seed;
    run.checker = checker;
    if (checker != nullptr) {
        checker->begin_block(run.dynamic_shared, shared_bytes,
                             buffers.dynamic.size() - std::min(buffers.dynamic.size(), shared_bytes));
    }
    tls_block = &run;
    const unsigned int thread_count = block.x * block.y * block.z;
    if (info.mode == sync_mode::barrier_free) {
        run_sequential_block(run, thread_count);
    } else {
        run_cooperative_block(run, thread_count);
    }
    tls_block = nullptr;
}

/// Runs the whole grid; called when the launch reaches its place in the stream. The blocks run in the order in force
/// (on the worker threads as they take them); a checked launch runs them one after another on this thread.
void run_grid(const kernel_info& info, bound_kernel& kernel, dim3 grid, dim3 block, std::size_t shared_bytes,
              std::size_t shared_limit)
{
    auto& state = runtime_state::instance();
    const late_resources late;
    const std::size_t blocks = static_cast<std::size_t>(grid.x) * grid.y * grid.z;
    const thread_order order = state.order.load();
    const std::uint64_t seed = state.order_seed.load();
    std::vector<unsigned int> block_order;
    if (order != thread_order::forward) {
        block_order.resize(blocks);
        std::iota(block_order.begin(), block_order.end(), 0u);
        order_indices(block_order, order, mix(seed, ~std::uint64_t{0}));
    }
    const auto block_at = [&](std::size_t i) -> std::size_t { return block_order.empty() ? i : block_order[i]; };
    if (state.race_check.load()) {
        access_checker checker(info);
        tls_checker = &checker;
        for (std::size_t i = 0; i < blocks; ++i) {
            run_block(info, kernel, grid, block, shared_bytes, shared_limit, order, seed, &checker, block_at(i));
        }
        tls_checker = nullptr;
        checker.end_launch();
        return;
    }
    parallel_for(blocks, [&](std::size_t i) {
        run_block(info, kernel, grid, block, shared_bytes, shared_limit, order, seed, nullptr, block_at(i));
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
    auto& statics = block.resources->shared.statics;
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
    if (block.checker != nullptr) {
        block.checker->add_static_shared(array, bytes);
    }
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
        report("kernel %s: argument %d points to, or holds a pointer to, memory the device cannot reach (host "
               "memory or a freed block)",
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
