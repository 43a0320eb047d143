#pragma once
// ReplacingFile: an export file written beside its target under a temporary name and moved over the target once
// complete.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace halvex::processing::detail {

/// An export file in the making. The temporary file is created new (never opened through a link); `commit`
/// renames it over the target, which replaces whatever entry has the target's name, a symbolic link planted there
/// included, instead of writing through it. Until then the target stays as it was; the destructor removes a
/// temporary file not committed. One thread.
class ReplacingFile {
public:
    /// Creates the temporary file in the target's folder. Throws exception_filesystem naming the target.
    explicit ReplacingFile(std::filesystem::path target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    /// The open descriptor, for reading and writing (libtiff reads back what it wrote); -1 once released.
    int descriptor() const noexcept { return fd_; }
    /// Hands the descriptor to a writer that closes it itself (libtiff); this object no longer closes it.
    int release() noexcept;
    /// Writes all of `bytes`; false when the system refuses.
    bool write(const void* bytes, std::size_t size) noexcept;
    /// Closes the descriptor (when still held) and renames the file over the target. Throws exception_filesystem.
    void commit();
    /// Renames the file over the target and keeps the descriptor for further writes: for a file that grows while
    /// an export runs (an info file), which readers should see from its start. Throws exception_filesystem.
    void publish();

    const std::filesystem::path& target() const noexcept { return target_; }

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

/// Writes `bytes` as the whole new content of `target` through a ReplacingFile. Throws exception_filesystem naming
/// the target.
void write_replacing(const std::filesystem::path& target, std::string_view bytes);

}  // namespace halvex::processing::detail
