/*
 * Checks the loads and stores of a launch against shadow cells, one per byte, to find accesses
 * past the end of an array and conflicting accesses that no barrier orders. begin_block must come
 * first for each block because it resets the shared ranges; static arrays are then added, and
 * barriers advance counters that turn older cells stale. Each access goes to the shared or the
 * device path, which compares the cells with the running thread and then updates them. Device
 * cells last for the whole launch, so conflicts between blocks show too.
 */
#include "access_check.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "runtime_state.hpp"

namespace halvex_cuda::detail {

thread_local access_checker* tls_checker = nullptr;
thread_local unsigned int tls_checked_thread = 0;

namespace {

// Thread and warp indices are stored in 16 bits and share this marker, so a block's linear thread
// indices must stay below 65535.
constexpr std::uint16_t many_threads = 0xffff;
constexpr std::uint32_t many_blocks = 0xffffffffu;
constexpr std::size_t granule_shift = 8;  ///< device blocks are 256-byte aligned and sized
constexpr std::size_t not_device_slots = 512;
/// Shadow memory of one launch, 32 bytes per device byte: enough for the small images that tests use.
constexpr std::size_t max_shadow_bytes = std::size_t{1} << 30;

std::atomic<bool> shadow_limit_reported{false};

// Returned by value, so the text lives until the end of the full expression, which covers the call
// that prints it. Three 10-digit numbers with commas, parentheses and terminator need 35 bytes.
struct thread_name {
    char text[40];
};

// Undoes the x-fastest numbering: with blockDim (8,4,2), linear 45 gives x = 45 % 8 = 5, y = 5 % 4
// = 1, z = 45 / 32 = 1.
thread_name name_of(unsigned int linear) noexcept
{
    thread_name n{};
    const unsigned int x = linear % blockDim.x;
    const unsigned int y = (linear / blockDim.x) % blockDim.y;
    const unsigned int z = linear / (blockDim.x * blockDim.y);
    std::snprintf(n.text, sizeof n.text, "(%u,%u,%u)", x, y, z);
    return n;
}

// Takes the zero-based index, so callers subtract the 1 that block_ and the cells add.
thread_name block_name(std::uint32_t linear) noexcept
{
    thread_name n{};
    const unsigned int x = linear % gridDim.x;
    const unsigned int y = (linear / gridDim.x) % gridDim.y;
    const unsigned int z = linear / (gridDim.x * gridDim.y);
    std::snprintf(n.text, sizeof n.text, "(%u,%u,%u)", x, y, z);
    return n;
}

}  // namespace

namespace access_check_detail {
namespace {
/// Per kernel of the process's checked launches: whether one recorded an access, or a note said none did.
enum class records_seen {
    some,
    none_noted
};
std::mutex records_mutex;  // guards records
std::unordered_map<const kernel_info*, records_seen> records;
}  // namespace
}  // namespace access_check_detail

access_checker::access_checker(const kernel_info& info) : info_(info), not_device_(not_device_slots, 0)
{
}

access_checker::~access_checker()
{
    // Copying is deleted, so each calloc'd shadow has one owner; free accepts the null cells of
    // blocks that got no shadow.
    for (auto& d : devices_) {
        std::free(d.cells);
    }
}

void access_checker::begin_block(void* dynamic, std::size_t bytes, std::size_t guard_bytes)
{
    // Phases start at 1, which leaves 0 in a zeroed cell to mean untouched.
    ++phase_;
    // In a (4,3,1) grid, block (2,1,0) becomes (0 * 3 + 1) * 4 + 2 + 1 = 7.
    block_ = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x + 1;
    // Rounds up so that a partly filled last warp has a counter: 100 threads in warps of 32 give
    // 131 / 32 = 4. Restarting at 0 is fine because generations are compared only within one
    // phase.
    warp_generations_.assign((blockDim.x * blockDim.y * blockDim.z + warpSize - 1) / warpSize, 0);
    shared_.clear();
    const auto base = reinterpret_cast<std::uintptr_t>(dynamic);
    shared_.push_back({base, bytes, 0, false});
    shared_.push_back({base + bytes, guard_bytes, 0, true});
    // Cells of earlier blocks belong to earlier phases and so count as empty.
    shared_cells_.resize(std::max(shared_cells_.size(), bytes));
}

void access_checker::add_static_shared(const void* array, std::size_t bytes)
{
    std::size_t shadow = 0;
    for (const auto& r : shared_) {
        // The guard has no cells and carries shadow 0, so it doesn't move the index: after 64
        // dynamic bytes, a 16-byte static array gets cells 64 to 79 and the next one starts at 80.
        shadow = std::max(shadow, r.guard ? r.shadow : r.shadow + r.bytes);
    }
    shared_.push_back({reinterpret_cast<std::uintptr_t>(array), bytes, shadow, false});
    shared_cells_.resize(std::max(shared_cells_.size(), shadow + bytes));
}

void access_checker::block_barrier() noexcept
{
    // One increment makes the phase records of all cells stale at once, with no need to clear
    // them.
    ++phase_;
}

void access_checker::warp_barrier(unsigned int warp) noexcept
{
    if (warp < warp_generations_.size()) {
        ++warp_generations_[warp];
    }
}

void access_checker::access(const void* address, std::size_t bytes, bool write) noexcept
{
    ++accesses_;
    const auto p = reinterpret_cast<std::uintptr_t>(address);
    for (const auto& r : shared_) {
        // The unsigned difference tests both ends: an address below base wraps to a huge value and
        // fails. Only the first byte picks the range; shared_access checks the rest.
        if (p - r.base < r.bytes) {
            shared_access(r, p, bytes, write);
            return;
        }
    }
    if (const auto* d = find_device(p)) {
        device_access(*d, p, bytes, write);
    }
}

void access_checker::end_launch() noexcept
{
    using namespace access_check_detail;
    std::scoped_lock lock(records_mutex);
    auto [seen, first] = records.try_emplace(&info_, accesses_ > 0 ? records_seen::some : records_seen::none_noted);
    if (accesses_ > 0) {
        seen->second = records_seen::some;
    } else if (first) {
        // Races of such a kernel pass unseen in every order: its threads never interleave here, so a lost update
        // (counter++ without an atomic) never shows in the result either. The kernel's name comes last, as it may
        // be long enough to be cut.
        report("race check: no memory access recorded, so no race looked for (a source built without the access "
               "records, which vurex_kernel_sources gives test programs, or no memory touched) in kernel %s",
               info_.name);
    }
}

void access_checker::shared_access(const shared_range& r, std::uintptr_t p, std::size_t bytes, bool write) noexcept
{
    const std::size_t offset = p - r.base;
    if (r.guard || offset + bytes > r.bytes) {
        fatal("kernel %s: thread %s of block %s %s %zu bytes past the end of a shared array (threads and blocks in "
              "order %s)",
              info_.name, name_of(tls_checked_thread).text, block_name(block_ - 1).text, write ? "writes" : "reads",
              bytes, order_text().c_str());
    }
    for (std::size_t i = 0; i < bytes; ++i) {
        check_phase(shared_cells_[r.shadow + offset + i], r.shadow + offset, bytes, write, "shared");
    }
}

void access_checker::device_access(const device_range& r, std::uintptr_t p, std::size_t bytes, bool write) noexcept
{
    const std::size_t offset = p - r.base;
    // Compares with the size asked for, not the capacity: in a block of 100 bytes, 4 bytes at
    // offset 98 end at 102 and are reported, even though padding follows.
    if (offset + bytes > r.size) {
        // The padding up to the rounded size and the guard past it hold poison, so a kernel that reads them
        // computes with garbage.
        fatal("kernel %s: thread %s of block %s %s %zu bytes at offset %zu of a device block of %zu bytes, past its "
              "end (threads and blocks in order %s)",
              info_.name, name_of(tls_checked_thread).text, block_name(block_ - 1).text, write ? "writes" : "reads",
              bytes, offset, r.size, order_text().c_str());
    }
    // Without cells only the race check is dropped; the bounds check above has already run.
    if (r.cells == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < bytes; ++i) {
        cell& c = r.cells[offset + i];
        check_phase(c, offset, bytes, write, "device");
        check_blocks(c, offset, r.size, write);
    }
}

void access_checker::check_phase(cell& c, std::size_t offset, std::size_t bytes, bool write, const char* where) noexcept
{
    const unsigned int t = tls_checked_thread;
    const unsigned int warp = t / warpSize;
    const std::uint32_t generation = warp_generations_[warp];
    // A warp barrier orders the accesses of its lanes before it with those after it.
    const auto ordered = [&](unsigned int other, std::uint32_t other_generation) {
        return other / warpSize == warp && other_generation != generation;
    };
    const char* other_did = nullptr;
    unsigned int other = 0;
    // An unordered write by another thread conflicts with a read and a write alike, while earlier
    // reads matter only to a write.
    if (c.w_phase == phase_ && c.w_thread != t && !ordered(c.w_thread, c.w_warp_generation)) {
        other_did = "wrote";
        other = c.w_thread;
    } else if (write && c.r_phase == phase_) {
        // The single readers are no longer known, so the write passes only if all were in this
        // warp and the latest read came before its last warp barrier.
        if (c.r_thread == many_threads) {
            if (c.r_warp != warp || c.r_warp_generation == generation) {
                other_did = "read";
                other = many_threads;
            }
        } else if (c.r_thread != t && !ordered(c.r_thread, c.r_warp_generation)) {
            other_did = "read";
            other = c.r_thread;
        }
    }
    if (other_did != nullptr) {
        fatal("kernel %s, block %s: thread %s %s %zu bytes at %s offset %zu that %s%s %s in the same barrier phase, "
              "with no barrier between (threads and blocks in order %s)",
              info_.name, block_name(block_ - 1).text, name_of(t).text, write ? "writes" : "reads", bytes, where,
              offset, other == many_threads ? "other threads" : "thread ",
              other == many_threads ? "" : name_of(other).text, other_did, order_text().c_str());
    }
    if (write) {
        c.w_thread = static_cast<std::uint16_t>(t);
        c.w_phase = phase_;
        c.w_warp_generation = generation;
        // Forgets the reads before this write; later accesses in the phase are compared with the
        // write itself.
        c.r_phase = 0;
    } else if (c.r_phase != phase_) {
        c.r_thread = static_cast<std::uint16_t>(t);
        c.r_warp = static_cast<std::uint16_t>(warp);
        c.r_phase = phase_;
        c.r_warp_generation = generation;
    } else {
        if (c.r_thread != t) {
            c.r_thread = many_threads;
        }
        if (c.r_warp != warp) {
            c.r_warp = many_threads;
        }
        // When readers span several warps this value is not consulted, as the r_warp marker
        // matches no real warp.
        c.r_warp_generation = generation;
    }
}

void access_checker::check_blocks(cell& c, std::size_t offset, std::size_t size, bool write) noexcept
{
    // Blocks of one launch run in any order and at the same time: none may read what another writes.
    const std::uint32_t other = write ? c.r_block : c.w_block;
    if (other != 0 && other != block_) {
        fatal("kernel %s: block %s %s device bytes at offset %zu of a block of %zu bytes that %s%s %s in the same "
              "launch (threads and blocks in order %s)",
              info_.name, block_name(block_ - 1).text, write ? "writes" : "reads", offset, size,
              other == many_blocks ? "other blocks" : "block ", other == many_blocks ? "" : block_name(other - 1).text,
              write ? "read" : "wrote", order_text().c_str());
    }
    if (write) {
        c.w_block = block_;
    } else {
        // Once a second block reads the byte, the marker stays for the launch, and a write from
        // any block is then reported.
        c.r_block = c.r_block == 0 || c.r_block == block_ ? block_ : many_blocks;
    }
}

const access_checker::device_range* access_checker::find_device(std::uintptr_t p) noexcept
{
    for (const auto& d : devices_) {
        // The capacity here includes the guard, so an access that starts past the padding still
        // finds its block and is reported by device_access.
        if (p - d.base < d.capacity) {
            return &d;
        }
    }
    const std::uintptr_t granule = (p >> granule_shift) + 1;
    // The + 1 keeps 0 for an empty slot. Granules that share a slot overwrite each other, which
    // costs only a repeated find_block.
    std::uintptr_t& slot = not_device_[granule % not_device_slots];
    if (slot == granule) {
        return nullptr;
    }
    auto r = find_block(reinterpret_cast<const void*>(p));
    if (!r || r->free_queued) {
        slot = granule;
        return nullptr;
    }
    device_range d{r->base, r->size, r->capacity + guard_bytes, nullptr};
    const std::size_t shadow = r->capacity * sizeof(cell);
    if (shadow_bytes_ + shadow <= max_shadow_bytes) {
        // Untouched pages of a large calloc stay unmapped, so the shadow costs what the kernel touches.
        d.cells = static_cast<cell*>(std::calloc(r->capacity, sizeof(cell)));
        shadow_bytes_ += d.cells != nullptr ? shadow : 0;
    }
    if (d.cells == nullptr && !shadow_limit_reported.exchange(true)) {
        // At 32 bytes per cell, 1 GiB of shadow covers 2^30 / 32 = 2^25 device bytes, printed as
        // 32 MiB.
        report("race check: kernel %s touches more device memory than the checker keeps (%zu MiB); races in the "
               "rest are not looked for",
               info_.name, max_shadow_bytes / sizeof(cell) >> 20);
    }
    // Stored even without cells, so bounds are still checked. The returned pointer holds only
    // until the next push_back may move the vector; access uses it at once.
    devices_.push_back(d);
    return &devices_.back();
}

}  // namespace halvex_cuda::detail
