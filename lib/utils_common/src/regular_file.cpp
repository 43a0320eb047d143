/*
 * Reads whole files into memory under a byte limit, accepting regular files only.
 * open_regular_file yields a checked descriptor or a refusal, read_regular_file wraps the
 * descriptor so that it is closed on return and reads to the end, and the throwing variant turns a
 * refusal into an exception with readable text. Until then refusals travel as enum values, so a
 * caller can skip a file rather than fail.
 */
#include <halvex/common/regular_file.hpp>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {
namespace {
namespace fs = std::filesystem;

// Closes the descriptor on every path out.
struct descriptor {
    int fd;
    ~descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

file_content refused(file_refusal refusal)
{
    return file_content{refusal, std::string()};
}
}  // namespace

// On success the caller owns the descriptor and must close it; on failure the result is -1.
// refusal is set on each path, to none on success.
int open_regular_file(const fs::path& file, file_refusal& refusal) noexcept
{
    // The test before opening keeps devices from being opened at all (opening some has effects).
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    // Checked before error, since a missing file can come with the error code set as well.
    if (status.type() == fs::file_type::not_found) {
        refusal = file_refusal::missing;
        return -1;
    }
    if (!error && !fs::is_regular_file(status)) {
        refusal = file_refusal::not_regular;
        return -1;
    }
    // Non-blocking, so a pipe that slipped in after the test opens without waiting for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        refusal = errno == ENOENT ? file_refusal::missing : file_refusal::unreadable;
        return -1;
    }
    struct stat info {};
    // The name may point to another file by now; fstat judges the one that is actually open.
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        ::close(fd);
        refusal = known ? file_refusal::not_regular : file_refusal::unreadable;
        return -1;
    }
    refusal = file_refusal::none;
    return fd;
}

file_content read_regular_file(const fs::path& file, std::uintmax_t max_bytes)
{
    file_refusal refusal = file_refusal::none;
    const descriptor in{open_regular_file(file, refusal)};
    if (in.fd < 0) {
        return refused(refusal);
    }
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) {
        return refused(file_refusal::unreadable);
    }
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
        return refused(file_refusal::too_large);
    }
    // One byte more than the size is asked for, so a file that grew since fstat shows, and is still bounded.
    file_content content;
    content.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
        // A full buffer means more data may follow. With a limit of 10 and a file of 10 bytes the
        // buffer holds 11, so filling it proves the file too large.
        if (done == content.bytes.size()) {
            if (content.bytes.size() > max_bytes) {
                return refused(file_refusal::too_large);
            }
            // Growth stops at one byte above the limit: a reported size of 0 and a limit of 10
            // give buffers of 1, 3, 7 and 11 bytes.
            content.bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(max_bytes, done * 2) + 1));
        }
        const ssize_t got = ::read(in.fd, content.bytes.data() + done, content.bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return refused(file_refusal::unreadable);
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    content.bytes.resize(done);
    return content;
}

std::string refusal_text(const fs::path& file, file_refusal refusal, std::uintmax_t max_bytes)
{
    const std::string name = "'" + to_str_replacing(to_wstr_replacing(file.string())) + "'";
    switch (refusal) {
    case file_refusal::none: return name + " was read";
    case file_refusal::missing: return name + " does not exist";
    case file_refusal::not_regular: return name + " is not a regular file";
    case file_refusal::too_large: return name + " is larger than " + std::to_string(max_bytes) + " bytes";
    case file_refusal::unreadable: break;
    }
    return name + " cannot be read";
}

std::string read_regular_file_or_throw(const fs::path& file, std::uintmax_t max_bytes, const std::string& what)
{
    file_content content = read_regular_file(file, max_bytes);
    if (content.refusal == file_refusal::none) {
        // A member is not moved implicitly on return, so without std::move the bytes would be
        // copied.
        return std::move(content.bytes);
    }
    const std::string text = what + " " + refusal_text(file, content.refusal, max_bytes) + ".";
    // A missing file has its own exception type, so callers can treat it apart from other
    // failures.
    if (content.refusal == file_refusal::missing) {
        throw exception_file_not_found(text, 1);
    }
    throw exception_filesystem(text, 1);
}
}  // namespace halvex::common
