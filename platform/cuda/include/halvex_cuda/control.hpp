#pragma once
// Configuration of the CPU stand-in, for tests and for runs without a GPU. Each setting is read once from the
// environment when the stand-in is first used; the functions below override it at any time and apply to calls made
// after them. A test sets what it needs first; tests that share one process put the configuration back between
// them with restore_configuration.
//
// Environment (invalid values are reported on standard error and ignored):
//   HALVEX_CUDA_DEVICE_COUNT       number of devices (default 0: a program takes the host route, as on a machine
//                                  without a GPU, unless it asks for the emulated device; cudaGetDeviceCount then
//                                  fails with cudaErrorNoDevice), or "fail" (cudaErrorInsufficientDriver, as without
//                                  a driver) or "fail:<status>" for a count that cannot be read
//   HALVEX_CUDA_COMPUTE_CAPABILITY "<major>.<minor>" of every device (default "8.6"; "9999.9999" marks emulation)
//   HALVEX_CUDA_COPY_ENGINES       asyncEngineCount (default 2)
//   HALVEX_CUDA_UNIFIED_ADDRESSING unifiedAddressing flag, 0 or 1 (default 1)
//   HALVEX_CUDA_MEMORY_MIB         device memory size in MiB (default 8192)
//   HALVEX_CUDA_FREE_MIB           free device memory in MiB at start, for shortage tests (default: all of it)
//   HALVEX_CUDA_STREAM_MODE        "eager" (default) or "deferred"
//   HALVEX_CUDA_THREAD_ORDER       order of a block's threads between two barriers and of a grid's blocks:
//                                  "forward" (default), "reverse", "shuffle:<seed>", or "shuffle" for a fresh
//                                  seed, which is printed so that the run can be repeated
//   HALVEX_CUDA_RACE_CHECK         1: check every launch for races and reads past a block's end (default 0)
//   HALVEX_CUDA_WORKERS            worker threads for blocks (default: hardware threads - 1, at most 15)
//   HALVEX_CUDA_FIBER_STACK_KIB    stack of each thread of a cooperative block (default 128, 512 when sanitized)
//   HALVEX_CUDA_FAIL_ALLOCATIONS   number of device allocations that fail before they succeed again
//   HALVEX_CUDA_FAIL_EVENT_CREATE  number of event creations that fail before they succeed again
//   HALVEX_CUDA_FAIL_CALL          "<call>=<status>[:<times>]", several separated by ','; times -1 (default) = always
#include <cstddef>
#include <cstdint>
#include <halvex_cuda/runtime.hpp>
#include <string>
#include <vector>

namespace halvex_cuda {

/// When queued work runs. eager: at once, on the queuing thread. deferred: only when something synchronises with
/// it (stream or event synchronisation, work of a stream that waits for it, a blocking copy), so missing waits
/// between streams show up as wrong results. Device-wide waits run the streams queued most recently first, the
/// order in which a consumer that does not wait for its producer always reads unproduced data. A stream or event
/// query that finds no progress since the query before it runs the next piece of work, so polling ends.
enum class stream_mode {
    eager,
    deferred
};

/// In which order the threads of a block run between two barriers, and the blocks of a grid. On a device the order is
/// unspecified, so a kernel that reads what another thread wrote without a barrier between them passes in one order
/// and fails in another. reverse runs the last thread and the last block first; shuffle runs both in an order drawn
/// from a seed, anew for every block and every barrier phase.
enum class thread_order {
    forward,
    reverse,
    shuffle
};

/// Puts every setting below back to what the environment gave at first use: device count and properties, free
/// memory, stream mode, order, race check, injected failures; the calling thread's device is 0 again and its last
/// error cleared. Allocations, streams and events stay as they are.
void restore_configuration() noexcept;

/// Properties every device starts with; tests change fields and pass them to set_device_properties.
cudaDeviceProp default_device_properties() noexcept;

void set_device_count(int count) noexcept;
/// cudaGetDeviceCount fails with status (leaving the count unwritten), and so does every device call; cudaSuccess
/// undoes it.
void set_device_count_failure(cudaError_t status) noexcept;
/// Replaces the properties of device (0 <= device < 16); totalGlobalMem also sets the device's memory size.
void set_device_properties(int device, const cudaDeviceProp& properties) noexcept;
void set_stream_mode(stream_mode mode) noexcept;
stream_mode current_stream_mode() noexcept;
/// Applies to launches that start running after the call; seed chooses the shuffle.
void set_thread_order(thread_order order, std::uint64_t seed = 0) noexcept;
/// Checking launches, for tests: the blocks of a grid run one after another on the launching thread, and each
/// kernel access to shared and device memory is recorded per barrier phase. The process stops with a message
/// naming kernel, block, threads and bytes when two threads of a block write the same bytes in one phase, or one
/// reads what another wrote in it, when a block reads device bytes that another block of the launch writes, or when
/// a kernel touches the padding past the bytes a device block was asked for. Only kernel sources built with the
/// checks (vurex_kernel_sources) record their accesses; a kernel whose checked launch records none is named once on
/// standard error, as its races go unseen (threads never interleave here, so not even a lost update of counter++
/// shows in a result). Applies to launches that start running after the call.
void set_race_check(bool on) noexcept;

/// Lets the device have only free_bytes of free memory from now on (memory in use stays counted).
void set_free_memory(std::size_t free_bytes) noexcept;
/// The next count device allocations (cudaMalloc, cudaMallocAsync, cudaMallocManaged) fail with
/// cudaErrorMemoryAllocation.
void fail_device_allocations(int count) noexcept;
/// The next count pinned host allocations (cudaMallocHost, cudaHostAlloc) fail with cudaErrorMemoryAllocation.
void fail_host_allocations(int count) noexcept;
/// The next count event creations fail with status.
void fail_event_creation(int count, cudaError_t status = cudaErrorMemoryAllocation) noexcept;
/// The runtime call named call (e.g. "cudaStreamWaitEvent") fails with status the next times calls (-1: always),
/// without doing anything else.
void fail_call(const std::string& call, cudaError_t status, int times = -1);

/// What a stream was asked to do. Allocations from a stream's pool queue no work but are listed in order.
enum class operation_kind {
    kernel,
    copy,
    fill,
    allocation,
    free,
    event_record,
    event_wait,
    host_function,
    sort
};

/// One entry of a stream's operation log.
struct operation {
    operation_kind kind;
    std::string name;        ///< the kernel's name, or the runtime call that queued it
    std::uint64_t position;  ///< the stream's queue position the operation follows or takes (1 = first work)
};

/// Everything queued on stream so far (null: the legacy default stream), in queue order, whether it has run or not.
/// For tests: "nothing was queued" and the order of work need no timing. An unknown stream has an empty log.
std::vector<operation> stream_operations(cudaStream_t stream);
/// How many operations of kind were queued on stream so far.
std::size_t count_operations(cudaStream_t stream, operation_kind kind);
/// Copies what bytes of device memory hold right now into host, without running or waiting for queued work: a
/// test reads what a consumer that does not wait would read. False (nothing copied) outside device memory.
bool peek_device_bytes(void* host, const void* device, std::size_t bytes) noexcept;

/// Whether [ptr, ptr + bytes) lies inside the requested bytes of one device or managed allocation, which a
/// device may read and write (never across two neighbouring allocations).
bool device_block_holds(const void* ptr, std::size_t bytes) noexcept;

/// Device memory in use by allocations that are not released (stream-ordered pools included).
std::size_t device_memory_in_use(int device = 0) noexcept;

}  // namespace halvex_cuda
