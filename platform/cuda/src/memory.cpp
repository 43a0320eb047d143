// Device, pinned, managed and stream-ordered memory; copies and fills.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Both macros act on the n bytes from p. Under AddressSanitizer, an access to a poisoned range is
// reported even though the memory is still allocated, which lets padding, guards and pooled blocks
// stay mapped yet off limits.
#define HALVEX_CUDA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define HALVEX_CUDA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
// Without the sanitizer the arguments are still evaluated and cast to void, so variables used only
// for poisoning cause no unused warnings.
#define HALVEX_CUDA_POISON(p, n) ((void)(p), (void)(n))
#define HALVEX_CUDA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "runtime_state.hpp"
#include "stream.hpp"
#include "worker_pool.hpp"

namespace halvex_cuda::detail {
namespace {

// Integer division drops the remainder after the alignment minus one is added. With an alignment
// of 256, 300 becomes 555 / 256 * 256 = 512, while 512 stays 512.
std::size_t round_up(std::size_t size) noexcept
{
    return (size + device_alignment - 1) / device_alignment * device_alignment;
}

void add_region(const region& r)
{
    auto& s = runtime_state::instance();
    std::unique_lock lock(s.regions_mutex);
    // Regions are keyed by base address, and an entry already at that base is overwritten. A block
    // must therefore leave the map before its memory is freed, since the allocator may hand the
    // same address out again at once.
    s.regions[r.base] = r;
}

/// Removes and returns the allocation that starts exactly at ptr.
std::optional<region> take_region(const void* ptr)
{
    auto& s = runtime_state::instance();
    std::unique_lock lock(s.regions_mutex);
    auto it = s.regions.find(reinterpret_cast<std::uintptr_t>(ptr));
    if (it == s.regions.end()) {
        return std::nullopt;
    }
    region r = it->second;
    s.regions.erase(it);
    return r;
}

/// Takes capacity bytes of the current device's memory, or fails as the device would.
cudaError_t reserve_device_memory(device_state& d, std::size_t capacity, runtime_state& s)
{
    // A positive counter makes that many allocations fail on purpose, one per call, before the
    // budget is looked at.
    if (s.fail_device_allocations > 0) {
        --s.fail_device_allocations;
        return cudaErrorMemoryAllocation;
    }
    const std::size_t total = d.properties.totalGlobalMem;
    // The first test keeps the unsigned subtraction in the second from wrapping. With a total of
    // 1000, in_use at 600 and foreign at 300, a capacity of 100 still fits and 101 fails.
    if (d.in_use + d.foreign > total || capacity > total - d.in_use - d.foreign) {
        return cudaErrorMemoryAllocation;
    }
    d.in_use += capacity;
    return cudaSuccess;
}

/// A block of capacity bytes and the guard past them; nothing of it is counted as the guard.
void* allocate_block(std::size_t capacity) noexcept
{
    // The guard is added here, so callers pass and charge capacity alone. free_block adds it again
    // and needs the same capacity.
    return std::aligned_alloc(device_alignment, capacity + guard_bytes);
}

void* new_device_block(std::size_t capacity) noexcept
{
    void* p = allocate_block(capacity);
    if (p != nullptr) {
        // The fill covers the requested bytes as well as the guard, so device memory that was
        // never written reads as the poison byte rather than as leftovers from the heap.
        std::memset(p, poison_byte, capacity + guard_bytes);
    }
    return p;
}

/// The padding past the bytes asked for and the guard hold poison, and under AddressSanitizer touching them is an
/// error; the race check reports a kernel that touches them.
void poison_tail(void* p, std::size_t size, std::size_t capacity) noexcept
{
    auto* tail = static_cast<unsigned char*>(p) + size;
    // The bytes are written before the range is poisoned, because this memset would itself be
    // reported afterwards.
    std::memset(tail, poison_byte, capacity + guard_bytes - size);
    HALVEX_CUDA_POISON(tail, capacity + guard_bytes - size);
}

/// Frees a block of the stand-in, whatever part of it is poisoned.
void free_block(void* p, std::size_t capacity) noexcept
{
    // The poison marks are cleared over the block and its guard before the memory goes back to the
    // allocator, so they do not outlive this allocation.
    HALVEX_CUDA_UNPOISON(p, capacity + guard_bytes);
    std::free(p);
}

/// Frees released pool blocks until at most keep bytes stay; the caller holds s.mutex and frees the returned
/// blocks after unlocking.
std::vector<pooled_block> trim_pool(device_state& d, std::size_t keep)
{
    std::vector<pooled_block> released;
    auto& pool = d.pool;
    // Whole blocks are released, so the result may fall well below keep. With free blocks of 256,
    // 512 and 1024 and keep at 700, the loop drops 1024 (768 left), then 512, and stops at 256.
    while (pool.free_bytes > keep && !pool.free_blocks.empty()) {
        auto it = std::prev(pool.free_blocks.end());  // largest first: fewest blocks to free
        released.push_back({it->second, it->first});
        pool.free_bytes -= it->first;
        // Pooled blocks remain charged to the device while they are kept, so this is where their
        // budget is returned.
        d.in_use -= it->first;
        pool.free_blocks.erase(it);
    }
    return released;
}

void free_blocks(const std::vector<pooled_block>& blocks) noexcept
{
    for (const auto& b : blocks) {
        free_block(b.base, b.capacity);
    }
}

/// Runs when a cudaFreeAsync reaches its place in the stream: the block is poisoned and kept by the pool within
/// the release threshold, else given back.
void release_stream_ordered(const region& r)
{
    auto& s = runtime_state::instance();
    void* base = reinterpret_cast<void*>(r.base);
    if (!r.stream_ordered) {
        {
            std::scoped_lock lock(s.mutex);
            s.devices[r.device].in_use -= r.capacity;
        }
        free_block(base, r.capacity);
        return;
    }
    // The padding past the requested size is still poisoned from the allocation, so the range is
    // opened before the fill and closed again after it. The guard is left alone and stays
    // poisoned.
    HALVEX_CUDA_UNPOISON(base, r.capacity);
    std::memset(base, poison_byte, r.capacity);
    // This must happen before the block enters free_blocks: from then on another thread can take
    // it and unpoison its bytes, and a late poisoning would hit the new owner.
    HALVEX_CUDA_POISON(base, r.capacity);
    bool kept = false;
    {
        std::scoped_lock lock(s.mutex);
        auto& d = s.devices[r.device];
        d.pool.used_bytes -= r.capacity;
        // With a threshold of 1000 and 600 bytes already free, a block of 512 would make 1112 and
        // is given back, while one of 400 is kept. A kept block stays counted in in_use.
        if (d.pool.free_bytes + r.capacity <= d.pool.release_threshold) {
            d.pool.free_blocks.emplace(r.capacity, base);
            d.pool.free_bytes += r.capacity;
            kept = true;
        } else {
            d.in_use -= r.capacity;
        }
    }
    if (!kept) {
        // The memory is freed outside s.mutex; the block was never put in free_blocks, so no other
        // thread can reach it.
        free_block(base, r.capacity);
    }
}

// A pool handle is the address of the pool_handle field in its device's state, so it is matched by
// comparing addresses. The caller holds s.mutex, and nullptr means no visible device owns the
// handle.
device_state* find_pool(cudaMemPool_t pool, runtime_state& s)
{
    for (int i = 0; i < s.device_count; ++i) {
        if (&s.devices[i].pool_handle == pool) {
            return &s.devices[i];
        }
    }
    return nullptr;
}

bool host_side(const void* p, std::size_t n)
{
    // The four flags admit device, pinned, managed and pageable memory, in that order. Managed
    // memory passes as host side and as device side; pinned memory passes only as host side.
    return range_is(p, n, false, true, true, true);
}

bool device_side(const void* p, std::size_t n)
{
    return range_is(p, n, true, false, true, false);
}

bool any_memory(const void* p, std::size_t n)
{
    return range_is(p, n, true, true, true, true);
}

bool unified_addressing()
{
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    return s.devices[current_device()].properties.unifiedAddressing != 0;
}

/// Checks that a copy of `width` bytes in each of `rows` rows moves between the kinds of memory its direction
/// names; a host pointer where device memory is expected, or the reverse, is an invalid value.
cudaError_t check_copy(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                       std::size_t rows, cudaMemcpyKind kind)
{
    // A row wider than its pitch would overlap the next one. One-dimensional copies pass the byte
    // count as width and as both pitches, so this test holds for them.
    if (width > dpitch || width > spitch) {
        return cudaErrorInvalidValue;
    }
    // The padding after the last row is not part of the span, so a block may end right after the
    // last row's data. A pitch of 64, width of 10 and 3 rows need 64 * 2 + 10 = 138 bytes, not
    // 192. rows must be at least 1, or rows - 1 wraps; queue_copy returns early for 0.
    const std::size_t dspan = dpitch * (rows - 1) + width;
    const std::size_t sspan = spitch * (rows - 1) + width;
    switch (kind) {
    case cudaMemcpyHostToHost:
        return host_side(dst, dspan) && host_side(src, sspan) ? cudaSuccess : cudaErrorInvalidValue;
    case cudaMemcpyHostToDevice:
        return device_side(dst, dspan) && host_side(src, sspan) ? cudaSuccess : cudaErrorInvalidValue;
    case cudaMemcpyDeviceToHost:
        return host_side(dst, dspan) && device_side(src, sspan) ? cudaSuccess : cudaErrorInvalidValue;
    case cudaMemcpyDeviceToDevice:
        return device_side(dst, dspan) && device_side(src, sspan) ? cudaSuccess : cudaErrorInvalidValue;
    case cudaMemcpyDefault:
        // The default kind infers the direction from the pointers, which is possible only when
        // host and device share one address space. With it, any pairing of memory kinds is
        // accepted.
        if (!unified_addressing()) {
            return cudaErrorInvalidMemcpyDirection;
        }
        return any_memory(dst, dspan) && any_memory(src, sspan) ? cudaSuccess : cudaErrorInvalidValue;
    }
    return cudaErrorInvalidMemcpyDirection;
}

void copy_rows(unsigned char* dst, std::size_t dpitch, const unsigned char* src, std::size_t spitch, std::size_t width,
               std::size_t rows)
{
    // A single row, or rows without padding on both sides, form one contiguous run and are copied
    // in one call. Otherwise the rows are copied one at a time, leaving the padding in dst
    // untouched.
    if (rows == 1 || (dpitch == width && spitch == width)) {
        copy_bytes(dst, src, width * rows);
        return;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        std::memcpy(dst + r * dpitch, src + r * spitch, width);
    }
}

/// Queues a copy on stream. Pageable source bytes are taken now; into pageable memory the call returns only once
/// the copy has run; a blocking copy always waits for it.
cudaError_t queue_copy(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                       std::size_t rows, cudaMemcpyKind kind, cudaStream_t stream, bool blocking)
{
    auto s = find_stream(stream);
    if (!s) {
        return cudaErrorInvalidResourceHandle;
    }
    // An empty copy succeeds before its pointers, pitches or kind are checked, and queues nothing.
    if (width == 0 || rows == 0) {
        return cudaSuccess;
    }
    if (auto status = check_copy(dst, dpitch, src, spitch, width, rows, kind); status != cudaSuccess) {
        return status;
    }
    auto* d = static_cast<unsigned char*>(dst);
    const auto* from = static_cast<const unsigned char*>(src);
    std::uint64_t seq = 0;
    // A source outside the known regions belongs to the caller, who may change or free it once an
    // asynchronous call returns. A blocking copy needs no staging, because the call does not
    // return before the source has been read.
    if (!blocking && !find_region(src)) {
        // The staged rows are packed, so the queued copy uses width as its source pitch: 3 rows of
        // 10 bytes take 30 bytes whatever spitch is. The shared pointer keeps the buffer alive as
        // long as the queued operation and makes copying the lambda cheap.
        auto staged = std::make_shared<std::vector<unsigned char>>(width * rows);
        copy_rows(staged->data(), width, from, spitch, width, rows);
        seq = enqueue_on(s, operation_kind::copy, "cudaMemcpy", [d, dpitch, staged, width, rows] {
            copy_rows(d, dpitch, staged->data(), width, width, rows);
        });
    } else {
        seq = enqueue_on(s, operation_kind::copy, "cudaMemcpy",
                         [d, dpitch, from, spitch, width, rows] { copy_rows(d, dpitch, from, spitch, width, rows); });
    }
    // seq identifies the copy just queued, so the wait reaches that operation and need not cover
    // work queued later.
    if (blocking || !find_region(dst)) {
        s->run_until(seq);
    }
    return cudaSuccess;
}

cudaError_t queue_fill(void* dst, int value, std::size_t count, cudaStream_t stream)
{
    auto s = find_stream(stream);
    if (!s) {
        return cudaErrorInvalidResourceHandle;
    }
    if (count == 0) {
        return cudaSuccess;
    }
    if (!device_side(dst, count)) {
        return cudaErrorInvalidValue;
    }
    // Nothing here waits for the fill, so dst must stay allocated until the stream gets to it.
    // std::memset uses only the low byte of value: 0x1FF fills with 0xFF.
    enqueue_on(s, operation_kind::fill, "cudaMemset", [dst, value, count] { std::memset(dst, value, count); });
    return cudaSuccess;
}

}  // namespace
}  // namespace halvex_cuda::detail

using namespace halvex_cuda::detail;

// The budget is charged first under s.mutex, the block is then allocated without the lock, and the
// charge is undone if that fails. A size of zero succeeds and leaves a null pointer.
cudaError_t cudaMalloc(void** ptr, std::size_t size) noexcept
{
    if (auto status = enter_device("cudaMalloc"); status != cudaSuccess) {
        return status;
    }
    if (ptr == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    *ptr = nullptr;
    if (size == 0) {
        return cudaSuccess;
    }
    const std::size_t capacity = round_up(size);
    const int device = current_device();
    auto& s = runtime_state::instance();
    {
        std::scoped_lock lock(s.mutex);
        // The rounded capacity is charged, not the size asked for; the same figure is subtracted
        // when the block is freed.
        if (auto status = reserve_device_memory(s.devices[device], capacity, s); status != cudaSuccess) {
            return record(status);
        }
    }
    void* p = new_device_block(capacity);
    if (p == nullptr) {
        std::scoped_lock lock(s.mutex);
        s.devices[device].in_use -= capacity;
        return record(cudaErrorMemoryAllocation);
    }
    poison_tail(p, size, capacity);
    // The region keeps the exact size beside the capacity. The last two fields say that the block
    // is not stream ordered and that no free is queued for it.
    add_region({reinterpret_cast<std::uintptr_t>(p), size, capacity, region_kind::device, device, false, false});
    *ptr = p;
    return cudaSuccess;
}

cudaError_t cudaFree(void* ptr) noexcept
{
    if (auto status = enter("cudaFree"); status != cudaSuccess) {
        return status;
    }
    if (ptr == nullptr) {
        return cudaSuccess;
    }
    // Like the runtime, freeing waits for all queued work, which may still use the block.
    synchronize_before_free();
    // The lookup comes after the wait, so a cudaFreeAsync queued earlier for this block has
    // already run and removed its region, and freeing it here again is an invalid value. A pointer
    // into the middle of a block is refused too.
    auto r = find_region(ptr);
    if (!r || r->base != reinterpret_cast<std::uintptr_t>(ptr) || r->kind == region_kind::pinned || r->free_queued) {
        return record(cudaErrorInvalidValue);
    }
    // The region goes before the memory does. In the other order, a concurrent allocation could
    // receive the same address and have its new entry erased here.
    take_region(ptr);
    auto& s = runtime_state::instance();
    // Only device blocks were charged to in_use; managed ones were not, so nothing is subtracted
    // for them. A block from cudaMallocAsync is also taken off the pool's used bytes, but it is
    // freed outright and not kept for reuse.
    if (r->kind == region_kind::device) {
        std::scoped_lock lock(s.mutex);
        auto& d = s.devices[r->device];
        d.in_use -= r->capacity;
        if (r->stream_ordered) {
            d.pool.used_bytes -= r->capacity;
        }
    }
    free_block(ptr, r->capacity);
    return cudaSuccess;
}

cudaError_t cudaMallocHost(void** ptr, std::size_t size) noexcept
{
    return cudaHostAlloc(ptr, size, cudaHostAllocDefault);
}

cudaError_t cudaHostAlloc(void** ptr, std::size_t size, unsigned int flags) noexcept
{
    // The entry name follows the flags, because cudaMallocHost forwards here with the default
    // ones. A direct cudaHostAlloc call with default flags is therefore also entered as
    // cudaMallocHost.
    if (auto status = enter_device(flags == cudaHostAllocDefault ? "cudaMallocHost" : "cudaHostAlloc");
        status != cudaSuccess) {
        return status;
    }
    // Any bit outside the three known flags is refused. The accepted flags have no effect on how
    // the block is allocated.
    if (ptr == nullptr || (flags & ~(cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined)) != 0) {
        return record(cudaErrorInvalidValue);
    }
    *ptr = nullptr;
    if (size == 0) {
        return cudaSuccess;
    }
    auto& s = runtime_state::instance();
    {
        std::scoped_lock lock(s.mutex);
        // Host allocations have their own failure counter, separate from the one shared by the
        // device and managed paths.
        if (s.fail_host_allocations > 0) {
            --s.fail_host_allocations;
            return record(cudaErrorMemoryAllocation);
        }
    }
    const std::size_t capacity = round_up(size);
    // Pinned memory is not charged to a device, and its requested bytes are not prefilled; only
    // the tail is set to poison below.
    void* p = allocate_block(capacity);
    if (p == nullptr) {
        return record(cudaErrorMemoryAllocation);
    }
    poison_tail(p, size, capacity);
    add_region(
        {reinterpret_cast<std::uintptr_t>(p), size, capacity, region_kind::pinned, current_device(), false, false});
    *ptr = p;
    return cudaSuccess;
}

cudaError_t cudaFreeHost(void* ptr) noexcept
{
    if (auto status = enter("cudaFreeHost"); status != cudaSuccess) {
        return status;
    }
    if (ptr == nullptr) {
        return cudaSuccess;
    }
    synchronize_before_free();  // queued copies may still read or write the block
    auto r = find_region(ptr);
    // Only pinned blocks are accepted, and only by their base address; cudaFree refuses exactly
    // this kind.
    if (!r || r->base != reinterpret_cast<std::uintptr_t>(ptr) || r->kind != region_kind::pinned) {
        return record(cudaErrorInvalidValue);
    }
    take_region(ptr);
    free_block(ptr, r->capacity);
    return cudaSuccess;
}

cudaError_t cudaHostGetDevicePointer(void** device_ptr, void* host_ptr, unsigned int flags) noexcept
{
    if (auto status = enter_device("cudaHostGetDevicePointer"); status != cudaSuccess) {
        return status;
    }
    // The length of 0 asks only what kind of memory the address lies in, and only pinned memory is
    // accepted.
    if (device_ptr == nullptr || flags != 0 || !range_is(host_ptr, 0, false, true, false, false)) {
        return record(cudaErrorInvalidValue);
    }
    *device_ptr = host_ptr;  // one address space
    return cudaSuccess;
}

cudaError_t cudaMallocManaged(void** ptr, std::size_t size, unsigned int flags) noexcept
{
    if (auto status = enter_device("cudaMallocManaged"); status != cudaSuccess) {
        return status;
    }
    if (ptr == nullptr || (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost)) {
        return record(cudaErrorInvalidValue);
    }
    *ptr = nullptr;
    // Unlike cudaMalloc and cudaHostAlloc, a managed allocation of zero bytes is an error.
    if (size == 0) {
        return record(cudaErrorInvalidValue);
    }
    auto& s = runtime_state::instance();
    {
        std::scoped_lock lock(s.mutex);
        // Managed blocks share the failure counter with device blocks but are not charged to
        // in_use, so the device total does not limit them.
        if (s.fail_device_allocations > 0) {
            --s.fail_device_allocations;
            return record(cudaErrorMemoryAllocation);
        }
    }
    const std::size_t capacity = round_up(size);
    void* p = new_device_block(capacity);
    if (p == nullptr) {
        return record(cudaErrorMemoryAllocation);
    }
    poison_tail(p, size, capacity);
    add_region(
        {reinterpret_cast<std::uintptr_t>(p), size, capacity, region_kind::managed, current_device(), false, false});
    *ptr = p;
    return cudaSuccess;
}

namespace {

/// Whether location names the host or a visible device.
bool valid_location(cudaMemLocation location) noexcept
{
    if (location.type == cudaMemLocationTypeHost) {
        return true;
    }
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    return location.type == cudaMemLocationTypeDevice && location.id >= 0 && location.id < s.device_count;
}

}  // namespace

cudaError_t cudaMemAdvise(const void* ptr, std::size_t count, cudaMemoryAdvise advice,
                          cudaMemLocation location) noexcept
{
    if (auto status = enter_device("cudaMemAdvise"); status != cudaSuccess) {
        return status;
    }
    // The comparison relies on the advice values lying in one run between these two enumerators.
    // The whole range must be managed memory.
    if (advice < cudaMemAdviseSetReadMostly || advice > cudaMemAdviseUnsetAccessedBy ||
        !range_is(ptr, count, false, false, true, false)) {
        return record(cudaErrorInvalidValue);
    }
    // The two read-mostly advices ignore the location, so an invalid one is no error for them.
    const bool location_needed = advice != cudaMemAdviseSetReadMostly && advice != cudaMemAdviseUnsetReadMostly;
    if (location_needed && !valid_location(location)) {
        return record(cudaErrorInvalidDevice);
    }
    return cudaSuccess;  // placement hints mean nothing in one memory
}

cudaError_t cudaMemPrefetchAsync(const void* ptr, std::size_t count, cudaMemLocation location, unsigned int flags,
                                 cudaStream_t stream) noexcept
{
    if (auto status = enter_device("cudaMemPrefetchAsync"); status != cudaSuccess) {
        return status;
    }
    // The arguments are checked as for a real prefetch, stream first, then location, then flags
    // and range, but nothing is queued: the data is already where both sides can reach it.
    if (!find_stream(stream)) {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (!valid_location(location)) {
        return record(cudaErrorInvalidDevice);
    }
    if (flags != 0 || !range_is(ptr, count, false, false, true, false)) {
        return record(cudaErrorInvalidValue);
    }
    return cudaSuccess;
}

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) noexcept
{
    if (auto status = enter("cudaPointerGetAttributes"); status != cudaSuccess) {
        return status;
    }
    if (attributes == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    *attributes = {cudaMemoryTypeUnregistered, -2, nullptr, nullptr};
    auto r = find_region(ptr);
    // An unknown pointer is not an error: the call succeeds with the unregistered defaults set
    // above. The same answer is given for a block whose free is queued and for the address one
    // past the last requested byte, which belongs to no block.
    if (!r || r->free_queued || reinterpret_cast<std::uintptr_t>(ptr) == r->base + r->size) {
        return cudaSuccess;
    }
    void* p = const_cast<void*>(ptr);
    attributes->device = r->device;
    switch (r->kind) {
    // The last two fields are the device and the host pointer. Device memory has no host pointer;
    // pinned and managed memory have the same address for both.
    case region_kind::device: *attributes = {cudaMemoryTypeDevice, r->device, p, nullptr}; break;
    case region_kind::pinned: *attributes = {cudaMemoryTypeHost, r->device, p, p}; break;
    case region_kind::managed: *attributes = {cudaMemoryTypeManaged, r->device, p, p}; break;
    }
    return cudaSuccess;
}

// Tries, in order, a kept pool block, a fresh one within the budget, and a fresh one after
// emptying the pool. The choice and the counters change together under s.mutex, while allocating
// and freeing memory happen outside it.
cudaError_t cudaMallocAsync(void** ptr, std::size_t size, cudaStream_t stream) noexcept
{
    if (auto status = enter_device("cudaMallocAsync"); status != cudaSuccess) {
        return status;
    }
    if (ptr == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    *ptr = nullptr;
    if (!find_stream(stream)) {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (size == 0) {
        return cudaSuccess;
    }
    const std::size_t wanted = round_up(size);
    const int device = current_device();
    auto& s = runtime_state::instance();
    void* reused = nullptr;
    std::size_t capacity = wanted;
    std::vector<pooled_block> trimmed;
    cudaError_t status = cudaSuccess;
    {
        std::scoped_lock lock(s.mutex);
        auto& d = s.devices[device];
        if (s.fail_device_allocations > 0) {
            --s.fail_device_allocations;
            status = cudaErrorMemoryAllocation;
        } else if (auto it = d.pool.free_blocks.lower_bound(wanted);
                   it != d.pool.free_blocks.end() && it->first <= 2 * wanted) {
            // A released block is reused when it is at most twice the size asked for.
            capacity = it->first;
            reused = it->second;
            // The block moves from free to used bytes. It never left in_use, so reuse needs no new
            // reservation and works even when the device is full.
            d.pool.free_bytes -= capacity;
            d.pool.free_blocks.erase(it);
        } else if (reserve_device_memory(d, wanted, s) != cudaSuccess) {
            // Before failing, the pool gives back the blocks it keeps, as the driver does.
            trimmed = trim_pool(d, 0);
            // An empty list means the pool had nothing to give back, so a second attempt could not
            // succeed. The failure counter was found spent above under the same lock, so the retry
            // can fail only for lack of room.
            status = trimmed.empty() ? cudaErrorMemoryAllocation : reserve_device_memory(d, wanted, s);
        }
        if (status == cudaSuccess) {
            // capacity is the full size of the block, which for a reused one may exceed wanted;
            // the free path subtracts the same amount.
            d.pool.used_bytes += capacity;
            d.pool.used_high = std::max(d.pool.used_high, d.pool.used_bytes);
            d.pool.reserved_high = std::max(d.pool.reserved_high, d.pool.used_bytes + d.pool.free_bytes);
        }
    }
    // Trimmed blocks have already left the pool and its counters, so they must be freed even when
    // the allocation failed; this therefore precedes the status check.
    free_blocks(trimmed);
    if (status != cudaSuccess) {
        return record(status);
    }
    void* p = reused;
    if (p != nullptr) {
        // The release poisoned the whole capacity, so only the requested bytes are opened. The
        // padding and the guard stay poisoned without another poison_tail.
        HALVEX_CUDA_UNPOISON(p, size);  // still filled with the poison byte
    } else if (p = new_device_block(capacity); p == nullptr) {
        // The pool was credited and the device charged before the allocation was tried, so both
        // counters are put back.
        std::scoped_lock lock(s.mutex);
        s.devices[device].in_use -= capacity;
        s.devices[device].pool.used_bytes -= capacity;
        return record(cudaErrorMemoryAllocation);
    } else {
        poison_tail(p, size, capacity);
    }
    add_region({reinterpret_cast<std::uintptr_t>(p), size, capacity, region_kind::device, device, true, false});
    // The block is usable as soon as the call returns; the stream is only told of the allocation
    // and gets no work to run.
    if (auto st = find_stream(stream)) {
        st->note({halvex_cuda::operation_kind::allocation, "cudaMallocAsync", 0});
    }
    *ptr = p;
    return cudaSuccess;
}

cudaError_t cudaFreeAsync(void* ptr, cudaStream_t stream) noexcept
{
    if (auto status = enter_device("cudaFreeAsync"); status != cudaSuccess) {
        return status;
    }
    auto st = find_stream(stream);
    if (!st) {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (ptr == nullptr) {
        return cudaSuccess;
    }
    region r;
    {
        // From now on no new work may name the block; work queued before still may.
        auto& s = runtime_state::instance();
        std::unique_lock lock(s.regions_mutex);
        auto it = s.regions.find(reinterpret_cast<std::uintptr_t>(ptr));
        // The map is searched for the exact base address, so interior pointers are refused, as are
        // pinned and managed blocks. Blocks from cudaMalloc are accepted. A second free of the
        // same block finds free_queued set and fails.
        if (it == s.regions.end() || it->second.kind != region_kind::device || it->second.free_queued) {
            return record(cudaErrorInvalidValue);
        }
        it->second.free_queued = true;
        r = it->second;
    }
    // The regions lock is released before this point, because the queued operation takes it again
    // in take_region. The lambda carries its own copy of the region, which stays valid after the
    // map entry is erased.
    enqueue_on(st, halvex_cuda::operation_kind::free, "cudaFreeAsync", [r] {
        // The entry is removed before the block can reach the pool or the allocator, so a new
        // owner of the address can register it without a clash.
        take_region(reinterpret_cast<void*>(r.base));
        release_stream_ordered(r);
    });
    return cudaSuccess;
}

cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* pool, int device) noexcept
{
    if (auto status = enter_device("cudaDeviceGetDefaultMemPool"); status != cudaSuccess) {
        return status;
    }
    if (pool == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    if (device < 0 || device >= s.device_count) {
        return record(cudaErrorInvalidDevice);
    }
    *pool = &s.devices[device].pool_handle;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* pool, int device) noexcept
{
    if (auto status = enter("cudaDeviceGetMemPool"); status != cudaSuccess) {
        return status;
    }
    // The default pool is the only one a device has here, so both queries give the same handle.
    return cudaDeviceGetDefaultMemPool(pool, device);
}

cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t pool, cudaMemPoolAttr attr, void* value) noexcept
{
    if (auto status = enter_device("cudaMemPoolSetAttribute"); status != cudaSuccess) {
        return status;
    }
    if (value == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    auto& s = runtime_state::instance();
    std::vector<pooled_block> trimmed;
    {
        std::scoped_lock lock(s.mutex);
        auto* d = find_pool(pool, s);
        if (d == nullptr) {
            return record(cudaErrorInvalidValue);
        }
        std::uint64_t v = 0;
        // The value is read as 64 bits for each attribute, so the caller must pass at least eight
        // bytes. Copying them sets no alignment demand on the pointer.
        std::memcpy(&v, value, sizeof(v));
        switch (attr) {
        case cudaMemPoolAttrReleaseThreshold:
            d->pool.release_threshold = v;
            // A lower threshold takes effect at once on the blocks already kept, not just on later
            // frees.
            trimmed = trim_pool(*d, v);
            break;
        case cudaMemPoolAttrReservedMemHigh:
        case cudaMemPoolAttrUsedMemHigh:
            // The high marks can only be reset, so anything but zero is refused. After a reset,
            // the next successful cudaMallocAsync raises them to the totals of that moment.
            if (v != 0) {
                return record(cudaErrorInvalidValue);
            }
            (attr == cudaMemPoolAttrUsedMemHigh ? d->pool.used_high : d->pool.reserved_high) = 0;
            break;
        default: return record(cudaErrorInvalidValue);
        }
    }
    free_blocks(trimmed);
    return cudaSuccess;
}

cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t pool, cudaMemPoolAttr attr, void* value) noexcept
{
    if (auto status = enter_device("cudaMemPoolGetAttribute"); status != cudaSuccess) {
        return status;
    }
    if (value == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    auto* d = find_pool(pool, s);
    if (d == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    std::uint64_t v = 0;
    switch (attr) {
    case cudaMemPoolAttrReleaseThreshold: v = d->pool.release_threshold; break;
    // Reserved memory is what the pool holds altogether, in use or kept for reuse. Blocks from
    // cudaMalloc are not part of it.
    case cudaMemPoolAttrReservedMemCurrent: v = d->pool.used_bytes + d->pool.free_bytes; break;
    case cudaMemPoolAttrReservedMemHigh: v = d->pool.reserved_high; break;
    case cudaMemPoolAttrUsedMemCurrent: v = d->pool.used_bytes; break;
    case cudaMemPoolAttrUsedMemHigh: v = d->pool.used_high; break;
    default: return record(cudaErrorInvalidValue);
    }
    std::memcpy(value, &v, sizeof(v));
    return cudaSuccess;
}

cudaError_t cudaMemPoolTrimTo(cudaMemPool_t pool, std::size_t min_bytes_to_keep) noexcept
{
    if (auto status = enter_device("cudaMemPoolTrimTo"); status != cudaSuccess) {
        return status;
    }
    auto& s = runtime_state::instance();
    std::vector<pooled_block> trimmed;
    {
        std::scoped_lock lock(s.mutex);
        auto* d = find_pool(pool, s);
        if (d == nullptr) {
            return record(cudaErrorInvalidValue);
        }
        // The release threshold is unchanged, so later frees may fill the pool beyond
        // min_bytes_to_keep again.
        trimmed = trim_pool(*d, min_bytes_to_keep);
    }
    free_blocks(trimmed);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) noexcept
{
    if (auto status = enter_device("cudaMemcpy"); status != cudaSuccess) {
        return status;
    }
    // A flat copy is one row whose pitch equals its width. The null handle selects the default
    // stream, and the last argument makes the call wait.
    return record(queue_copy(dst, count, src, count, count, 1, kind, nullptr, true));
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream) noexcept
{
    if (auto status = enter_device("cudaMemcpyAsync"); status != cudaSuccess) {
        return status;
    }
    return record(queue_copy(dst, count, src, count, count, 1, kind, stream, false));
}

cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind) noexcept
{
    if (auto status = enter_device("cudaMemcpy2D"); status != cudaSuccess) {
        return status;
    }
    return record(queue_copy(dst, dpitch, src, spitch, width, height, kind, nullptr, true));
}

cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                              std::size_t height, cudaMemcpyKind kind, cudaStream_t stream) noexcept
{
    if (auto status = enter_device("cudaMemcpy2DAsync"); status != cudaSuccess) {
        return status;
    }
    return record(queue_copy(dst, dpitch, src, spitch, width, height, kind, stream, false));
}

cudaError_t cudaMemset(void* dst, int value, std::size_t count) noexcept
{
    if (auto status = enter_device("cudaMemset"); status != cudaSuccess) {
        return status;
    }
    // Despite the synchronous name, this only queues the fill on the default stream and does not
    // wait for it; later work on that stream still sees the filled bytes.
    return record(queue_fill(dst, value, count, nullptr));
}

cudaError_t cudaMemsetAsync(void* dst, int value, std::size_t count, cudaStream_t stream) noexcept
{
    if (auto status = enter_device("cudaMemsetAsync"); status != cudaSuccess) {
        return status;
    }
    return record(queue_fill(dst, value, count, stream));
}

bool halvex_cuda::peek_device_bytes(void* host, const void* device, std::size_t bytes) noexcept
{
    // Device and managed memory are accepted. Failure is reported only through the return value,
    // with no error recorded.
    if (host == nullptr || device == nullptr || !range_is(device, bytes, true, false, true, false)) {
        return false;
    }
    // Queued work is not waited for, so the bytes are those present now; a caller that wants a
    // stream's results must synchronize first.
    std::memcpy(host, device, bytes);
    return true;
}

bool halvex_cuda::device_block_holds(const void* ptr, std::size_t bytes) noexcept
{
    return range_is(ptr, bytes, true, false, true, false);
}
