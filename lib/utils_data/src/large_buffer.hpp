#pragma once
// Large byte buffers for whole measurement files: mapped directly, with transparent huge pages asked for, so that
// filling tens of megabytes does not pay one page fault per 4 KiB.

#include <cstddef>
#include <cstdint>

#include <flatbuffers/flatbuffers.h>

namespace halvex::data::detail {

/// An uninitialised buffer of `size` bytes; throws std::bad_alloc when it cannot be had. One owner, not copied.
class LargeBuffer {
public:
    explicit LargeBuffer(std::size_t size);
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    std::uint8_t* data_;
    std::size_t size_;
    std::size_t mapped_;  // 0 when data_ came from operator new
};

/// The allocator of large blocks: the FlatBuffers builder's for measurement records, and that of large host
/// memory (cubes, tables, frames). Large blocks are mappings as in LargeBuffer. The last eight large blocks freed
/// (2 GiB at most) are kept (their pages marked free, so the system may take them back under memory pressure) and
/// handed to the next request they fit without wasting more than an eighth: saving one file after another, a
/// session file's encoder and writer working on several frames at once, or one cube after another, then reuse
/// pages instead of faulting in freshly zeroed ones. Thread-safe.
class LargeBufferAllocator : public flatbuffers::Allocator {
public:
    std::uint8_t* allocate(std::size_t size) override;
    void deallocate(std::uint8_t* p, std::size_t size) override;
    /// Whether a block of `size` bytes is a mapping (else it comes from operator new[]).
    static bool maps(std::size_t size) noexcept;
};

}  // namespace halvex::data::detail
