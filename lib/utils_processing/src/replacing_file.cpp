/*
 * Replaces a file in one step: the bytes go to a temporary beside the target, and a rename puts it
 * in place once it is complete. The constructor creates the temporary, commit closes and publishes
 * it, and the destructor removes it if it was never published. After release the descriptor
 * belongs to the caller, and publish does the rename alone.
 */
#include "replacing_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::processing::detail {
namespace {

[[noreturn]] void fail(const std::filesystem::path& target, const std::string& reason)
{
    throw common::exception_filesystem(to_wmsg("Could not write export file '" + target.string() + "': " + reason), 1);
}

}  // namespace

ReplacingFile::ReplacingFile(std::filesystem::path target) : target_(std::move(target))
{
    static std::atomic<std::uint64_t> counter{0};
    // Hidden, unique in this process; O_EXCL and O_NOFOLLOW: the name is made, never found.
    temporary_ = target_.parent_path() /
                 (".vurex_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)) + ".export.tmp");
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        fail(target_, std::strerror(errno));
    }
}

ReplacingFile::~ReplacingFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_) {
        // The error_code overload does not throw on a failed removal, as a destructor must not.
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
}

int ReplacingFile::release() noexcept
{
    const int fd = fd_;
    // With -1 stored, neither commit nor the destructor closes the descriptor the caller now owns.
    fd_ = -1;
    return fd;
}

bool ReplacingFile::write(const void* bytes, std::size_t size) noexcept
{
    const auto* next = static_cast<const char*>(bytes);
    while (size > 0) {
        // A write may take only part of the bytes: if 4 of 10 are taken, the loop goes on with the
        // remaining 6.
        const ssize_t put = ::write(fd_, next, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        next += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

void ReplacingFile::commit()
{
    if (fd_ >= 0) {
        const int closed = ::close(fd_);
        // Cleared before the result is tested, so the destructor does not close the descriptor a
        // second time when fail throws.
        fd_ = -1;
        if (closed != 0) {
            fail(target_, std::strerror(errno));
        }
    }
    publish();
}

void ReplacingFile::publish()
{
    if (committed_) {
        return;
    }
    std::error_code error;
    std::filesystem::rename(temporary_, target_, error);
    if (error) {
        fail(target_, error.message());
    }
    // Set only after the rename succeeded; otherwise the destructor still removes the temporary.
    committed_ = true;
}

void write_replacing(const std::filesystem::path& target, std::string_view bytes)
{
    ReplacingFile out(target);
    if (!out.write(bytes.data(), bytes.size())) {
        fail(target, std::strerror(errno));
    }
    out.commit();
}

}  // namespace halvex::processing::detail
