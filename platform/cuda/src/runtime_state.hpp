#pragma once
// Process-wide state of the stand-in: configuration, devices, allocations and fault injection. The state is created
// on first use and never destroyed, so threads that outlive static destruction (pools joined at exit) still find it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <halvex_cuda/control.hpp>
#include <halvex_cuda/runtime.hpp>

struct CUmemPoolHandle_st {
    int device;
};

namespace halvex_cuda::detail {

inline constexpr int max_devices = 16;
/// Fresh device blocks and released stream-ordered blocks are filled with this byte (NaN for floating values), so
/// reading memory nobody wrote gives a visibly wrong result instead of a plausible one.
inline constexpr unsigned char poison_byte = 0xff;
/// Device allocations are aligned and rounded like the runtime's.
inline constexpr std::size_t device_alignment = 256;
/// Poisoned bytes past the reserved ones of every block, counted against no memory: a block whose size is a whole
/// number of granules has no padding, and the race check finds a read just past its end only in the guard.
inline constexpr std::size_t guard_bytes = device_alignment;

enum class region_kind {
    device,
    pinned,
    managed
};

/// One allocation the stand-in handed out.
struct region {
    std::uintptr_t base = 0;
    std::size_t size = 0;      ///< bytes asked for
    std::size_t capacity = 0;  ///< bytes reserved (size rounded up, or a larger reused pool block)
    region_kind kind = region_kind::device;
    int device = 0;
    bool stream_ordered = false;  ///< from cudaMallocAsync
    bool free_queued = false;     ///< cudaFreeAsync queued; no new work may name it
};

/// A released stream-ordered block kept by the device's pool for reuse.
struct pooled_block {
    void* base = nullptr;
    std::size_t capacity = 0;
};

struct mem_pool_state {
    std::uint64_t release_threshold = 0;
    std::multimap<std::size_t, void*> free_blocks;  ///< capacity -> base, poisoned
    std::size_t free_bytes = 0;                     ///< sum of free_blocks capacities
    std::size_t used_bytes = 0;                     ///< handed out by cudaMallocAsync, not yet released
    std::size_t reserved_high = 0;
    std::size_t used_high = 0;
};

struct device_state {
    cudaDeviceProp properties{};
    std::size_t in_use = 0;   ///< cudaMalloc blocks plus everything the pool reserves
    std::size_t foreign = 0;  ///< memory taken by "other processes", to emulate low free memory
    CUmemPoolHandle_st pool_handle{};
    mem_pool_state pool;
};

struct injected_failure {
    cudaError_t status = cudaSuccess;
    int remaining = -1;  ///< -1: always
};

/// Everything below is guarded by mutex, except the atomics.
class runtime_state {
public:
    static runtime_state& instance() noexcept;

    std::mutex mutex;  // guards the configuration, the devices and the injected failures
    int device_count = 0;
    cudaError_t device_count_failure = cudaSuccess;
    std::vector<device_state> devices;  ///< max_devices entries; the first device_count are visible
    cudaDeviceProp defaults{};          ///< what every device started with, environment applied
    int fail_device_allocations = 0;
    int fail_host_allocations = 0;
    int fail_event_creations = 0;
    cudaError_t event_creation_status = cudaErrorMemoryAllocation;
    std::map<std::string, injected_failure> failing_calls;

    std::atomic<bool> any_failing_call{false};
    std::atomic<stream_mode> mode{stream_mode::eager};
    std::atomic<thread_order> order{thread_order::forward};
    std::atomic<std::uint64_t> order_seed{0};  ///< of thread_order::shuffle
    std::atomic<bool> race_check{false};
    unsigned int worker_count = 0;
    std::size_t fiber_stack_bytes = 0;

    std::shared_mutex regions_mutex;  // guards regions
    std::map<std::uintptr_t, region> regions;

    /// Puts the configuration back to what the environment gave at first use; memory in use stays. Needs `mutex`.
    void restore_configuration() noexcept;

    /// Whether `device` names a visible device: the injected count failure first, then the range. Needs `mutex`.
    cudaError_t check_device(int device) const noexcept
    {
        if (device_count_failure != cudaSuccess) {
            return device_count_failure;
        }
        return device < 0 || device >= device_count ? cudaErrorInvalidDevice : cudaSuccess;
    }

private:
    runtime_state();

    /// What the environment configured, kept for restore_configuration.
    struct configuration {
        int device_count = 0;
        cudaError_t device_count_failure = cudaSuccess;
        std::vector<cudaDeviceProp> properties;
        std::vector<std::size_t> foreign;
        int fail_device_allocations = 0;
        int fail_event_creations = 0;
        std::map<std::string, injected_failure> failing_calls;
        stream_mode mode = stream_mode::eager;
        thread_order order = thread_order::forward;
        std::uint64_t order_seed = 0;
        bool race_check = false;
    };
    configuration initial_;
};

/// Records status as the calling thread's last error when it is a failure; returns it.
cudaError_t record(cudaError_t status) noexcept;
/// Entry check of every runtime call: an injected failure for call, or cudaSuccess. Records failures.
cudaError_t enter(const char* call) noexcept;
/// As enter, and also fails when there is no usable device (failing count or 0 devices).
cudaError_t enter_device(const char* call) noexcept;
/// The calling thread's current device.
int current_device() noexcept;

/// The allocation containing ptr (its end included, for empty ranges), if any.
std::optional<region> find_region(const void* ptr) noexcept;
/// The allocation whose reserved bytes and guard [base, base + capacity + guard_bytes) hold ptr, if any.
std::optional<region> find_block(const void* ptr) noexcept;
/// Whether [ptr, ptr + count) lies inside one allocation of one of the kinds allowed, or (for host memory,
/// allow_pageable) outside every allocation.
bool range_is(const void* ptr, std::size_t count, bool allow_device, bool allow_pinned, bool allow_managed,
              bool allow_pageable) noexcept;

/// The order in force as the environment names it ("forward", "reverse", "shuffle:<seed>"), for messages that
/// must let a run be repeated.
std::string order_text();

/// Prints one line to standard error: the stand-in's only diagnostics channel besides status codes.
void report(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

}  // namespace halvex_cuda::detail
