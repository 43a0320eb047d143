#include "large_buffer.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace halvex::data::detail {
namespace {

// Below this, plain heap memory is as fast and wastes nothing.
constexpr std::size_t map_threshold = 4u << 20;
constexpr std::size_t huge_page = 2u << 20;

std::size_t mapped_size(std::size_t size)
{
    return (size + huge_page - 1) / huge_page * huge_page;
}

std::uint8_t* map(std::size_t bytes)
{
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Only advice: without huge pages the mapping works as well, with more faults.
    ::madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<std::uint8_t*>(p);
}

}  // namespace

LargeBuffer::LargeBuffer(std::size_t size) : data_(nullptr), size_(size), mapped_(0)
{
    if (size >= map_threshold) {
        mapped_ = mapped_size(size);
        data_ = map(mapped_);
    } else {
        data_ = new std::uint8_t[size == 0 ? 1 : size];
    }
}

LargeBuffer::~LargeBuffer()
{
    if (mapped_ != 0) {
        ::munmap(data_, mapped_);
    } else {
        delete[] data_;
    }
}

namespace {

// Enough for the blocks of a session file's pipeline (one being encoded, two handed over, one being written), or
// for the cubes of a few frames in flight and the look-up table being replaced.
constexpr std::size_t kept_limit = 8;
constexpr std::size_t kept_bytes_limit = std::size_t{2} << 30;

struct MappingCache {
    std::mutex mutex;                                         // guards the two members below
    std::vector<std::pair<std::uint8_t*, std::size_t>> kept;  // blocks kept for reuse -> their mapped size
    std::map<std::uint8_t*, std::size_t> in_use;              // blocks handed out -> their mapped size
};

MappingCache& cache()
{
    // Never destroyed: blocks of objects that outlive it (statics of other files) come back at exit.
    static MappingCache* const instance = new MappingCache();
    return *instance;
}

}  // namespace

bool LargeBufferAllocator::maps(std::size_t size) noexcept
{
    return size >= map_threshold;
}

std::uint8_t* LargeBufferAllocator::allocate(std::size_t size)
{
    if (size < map_threshold) {
        return new std::uint8_t[size];
    }
    const std::size_t wanted = mapped_size(size);
    auto& c = cache();
    std::pair<std::uint8_t*, std::size_t> block{nullptr, wanted};
    {
        std::scoped_lock lock(c.mutex);
        // The smallest kept block that fits without wasting more than an eighth.
        auto best = c.kept.end();
        for (auto it = c.kept.begin(); it != c.kept.end(); ++it) {
            if (it->second >= wanted && it->second - wanted <= wanted / 8 &&
                (best == c.kept.end() || it->second < best->second)) {
                best = it;
            }
        }
        if (best != c.kept.end()) {
            block = *best;
            c.kept.erase(best);
        }
    }
    if (block.first == nullptr) {
        block.first = map(wanted);
    }
    std::scoped_lock lock(c.mutex);
    c.in_use[block.first] = block.second;
    return block.first;
}

void LargeBufferAllocator::deallocate(std::uint8_t* p, std::size_t size)
{
    if (size < map_threshold) {
        delete[] p;
        return;
    }
    auto& c = cache();
    std::pair<std::uint8_t*, std::size_t> drop{p, 0};
    std::vector<std::pair<std::uint8_t*, std::size_t>> dropped;
    {
        std::scoped_lock lock(c.mutex);
        const auto found = c.in_use.find(p);
        drop.second = found != c.in_use.end() ? found->second : mapped_size(size);
        if (found != c.in_use.end()) {
            c.in_use.erase(found);
        }
        // Keep the largest blocks; the smallest ones go when the cache is full.
        c.kept.push_back(drop);
        ::madvise(drop.first, drop.second, MADV_FREE);
        std::size_t kept_bytes = 0;
        for (const auto& block : c.kept) {
            kept_bytes += block.second;
        }
        while (c.kept.size() > kept_limit || (kept_bytes > kept_bytes_limit && c.kept.size() > 1)) {
            const auto smallest = std::min_element(c.kept.begin(), c.kept.end(),
                                                   [](const auto& a, const auto& b) { return a.second < b.second; });
            kept_bytes -= smallest->second;
            dropped.push_back(*smallest);
            c.kept.erase(smallest);
        }
    }
    for (const auto& block : dropped) {
        ::munmap(block.first, block.second);
    }
}

}  // namespace halvex::data::detail
