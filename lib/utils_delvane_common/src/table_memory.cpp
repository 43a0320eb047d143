// Memory of the large tables: reused blocks, in huge pages where the system lends them on request.
#include <sys/mman.h>

#include <cstdint>
#include <new>

#include <halvex/data/types/memory_host.hpp>
#include <halvex/delvane_common/dispersion.hpp>

namespace halvex::delvane_common::detail {
namespace {
constexpr std::size_t huge_page = std::size_t{2} << 20;

bool large(std::size_t bytes)
{
    return bytes >= 2 * huge_page;
}
}  // namespace

void* allocate_table_bytes(std::size_t bytes)
{
    if (!large(bytes))
        return ::operator new(bytes);
    // A table of the next offsets comes back in the same size: its pages are reused, not faulted in afresh.
    void* memory = ::halvex::data::reusable_host_block(bytes);
    advise_huge_pages(memory, bytes);
    return memory;
}

void advise_huge_pages(void* memory, std::size_t bytes) noexcept
{
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (begin + huge_page - 1) / huge_page * huge_page;
    const std::uintptr_t last = (begin + bytes) / huge_page * huge_page;
    // Only advice: where huge pages are not lent, the memory is there in small pages all the same.
    if (last > first)
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void free_table_bytes(void* memory, std::size_t bytes) noexcept
{
    if (!large(bytes))
        ::operator delete(memory);
    else
        ::halvex::data::release_host_block(memory, bytes);
}
}  // namespace halvex::delvane_common::detail
