#pragma once
// The race and bounds checker of checked launches (set_race_check). Kernel sources are compiled with the compiler's
// thread-sanitizer instrumentation but linked against the hooks of access_hooks.cpp instead of a sanitizer runtime:
// every load and store of a kernel reaches access_checker::access while a checked block runs on the host thread.
// One checker lives for one launch, whose blocks then run one after another on the launching thread, so nothing
// here is shared between host threads.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <halvex_cuda/launch.hpp>

namespace halvex_cuda::detail {

class access_checker {
public:
    explicit access_checker(const kernel_info& info);
    ~access_checker();
    access_checker(const access_checker&) = delete;
    access_checker& operator=(const access_checker&) = delete;

    /// A block starts: a new barrier phase; its dynamic shared memory is [dynamic, dynamic + bytes), followed by
    /// guard bytes that no kernel may touch.
    void begin_block(void* dynamic, std::size_t bytes, std::size_t guard_bytes);
    /// A static shared array of the running block, declared for the first time in it.
    void add_static_shared(const void* array, std::size_t bytes);
    /// Every thread of the block has passed a __syncthreads: a new phase.
    void block_barrier() noexcept;
    /// The threads of warp have passed a __syncwarp: what they did before is ordered with what they do after.
    void warp_barrier(unsigned int warp) noexcept;

    void access(const void* address, std::size_t bytes, bool write) noexcept;

    /// The launch has run: a kernel that recorded no access at all was built without the records (or touched no
    /// memory), so the check saw nothing of it; says so once per kernel, unless an earlier launch recorded some.
    void end_launch() noexcept;

    /// One byte's last writer and readers, in the running phase and in the whole launch.
    struct cell {
        std::uint16_t w_thread;
        std::uint16_t r_thread;  ///< many_threads when several read
        std::uint16_t r_warp;    ///< many_threads when readers of several warps
        std::uint16_t unused;
        std::uint32_t w_phase;  ///< 0: never written
        std::uint32_t r_phase;  ///< 0: not read since the last write
        std::uint32_t w_warp_generation;
        std::uint32_t r_warp_generation;
        std::uint32_t w_block;  ///< linear block index + 1; 0: no block wrote it
        std::uint32_t r_block;  ///< linear block index + 1, many_blocks, or 0
    };

private:
    struct shared_range {
        std::uintptr_t base;
        std::size_t bytes;
        std::size_t shadow;  ///< index of its first cell in shared_cells_
        bool guard;
    };
    struct device_range {
        std::uintptr_t base;
        std::size_t size;      ///< bytes asked for
        std::size_t capacity;  ///< bytes reserved and the guard; the bytes past size are padding
        cell* cells;           ///< null when the launch touches more than the checker keeps
    };

    void shared_access(const shared_range& r, std::uintptr_t p, std::size_t bytes, bool write) noexcept;
    void device_access(const device_range& r, std::uintptr_t p, std::size_t bytes, bool write) noexcept;
    const device_range* find_device(std::uintptr_t p) noexcept;
    void check_phase(cell& c, std::size_t offset, std::size_t bytes, bool write, const char* where) noexcept;
    void check_blocks(cell& c, std::size_t offset, std::size_t size, bool write) noexcept;

    const kernel_info& info_;
    std::vector<shared_range> shared_;
    std::vector<cell> shared_cells_;
    std::vector<device_range> devices_;
    std::vector<std::uintptr_t> not_device_;  ///< direct-mapped: granules (256 bytes) + 1 outside every device block
    std::size_t shadow_bytes_ = 0;
    std::size_t accesses_ = 0;
    std::uint32_t phase_ = 0;
    std::uint32_t block_ = 0;  ///< linear index + 1 of the running block
    std::vector<std::uint32_t> warp_generations_;
};

/// The checker of the block running on this host thread, or null; read by the hooks on every kernel access.
extern thread_local access_checker* tls_checker HALVEX_CUDA_TLS_MODEL;
/// The linear index of the kernel thread running now in a checked block.
extern thread_local unsigned int tls_checked_thread HALVEX_CUDA_TLS_MODEL;

}  // namespace halvex_cuda::detail
