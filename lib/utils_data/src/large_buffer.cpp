#include "large_buffer.hpp"

#include <map>
#include <mutex>
#include <new>
#include <utility>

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

struct MappingCache {
    std::mutex mutex;                              // guards the three members below
    std::uint8_t* kept = nullptr;                  // the block kept for reuse, or null
    std::size_t kept_size = 0;
    std::map<std::uint8_t*, std::size_t> in_use;  // blocks handed out -> their mapped size
};

MappingCache& cache()
{
    static MappingCache instance;
    return instance;
}

}  // namespace

std::uint8_t* LargeBufferAllocator::allocate(std::size_t size)
{
    if (size < map_threshold) {
        return new std::uint8_t[size];
    }
    const std::size_t wanted = mapped_size(size);
    auto& c = cache();
    std::uint8_t* reused = nullptr;
    std::size_t reused_size = 0;
    {
        std::scoped_lock lock(c.mutex);
        if (c.kept != nullptr && c.kept_size >= wanted) {
            reused = std::exchange(c.kept, nullptr);
            reused_size = std::exchange(c.kept_size, 0);
        }
    }
    std::uint8_t* block = reused != nullptr ? reused : map(wanted);
    std::scoped_lock lock(c.mutex);
    c.in_use[block] = reused != nullptr ? reused_size : wanted;
    return block;
}

void LargeBufferAllocator::deallocate(std::uint8_t* p, std::size_t size)
{
    if (size < map_threshold) {
        delete[] p;
        return;
    }
    auto& c = cache();
    std::uint8_t* drop = p;
    std::size_t drop_size = 0;
    {
        std::scoped_lock lock(c.mutex);
        const auto found = c.in_use.find(p);
        drop_size = found != c.in_use.end() ? found->second : mapped_size(size);
        if (found != c.in_use.end()) {
            c.in_use.erase(found);
        }
        // Keep the larger of the two blocks; the other one is unmapped.
        if (drop_size > c.kept_size) {
            std::swap(drop, c.kept);
            std::swap(drop_size, c.kept_size);
            ::madvise(c.kept, c.kept_size, MADV_FREE);
        }
    }
    if (drop != nullptr) {
        ::munmap(drop, drop_size);
    }
}

}  // namespace halvex::data::detail
