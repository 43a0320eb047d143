#include "settings_file_bounds.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common::detail {
namespace {
namespace fs = std::filesystem;
constexpr const char* logger_name = "vurex_libs";

void warn_not_regular(const fs::path& file)
{
    log_warning(wformat(translate("Settings file '{1}' is not a regular file; it is ignored.")) %
                    to_wstr_replacing(file.string()),
                logger_name);
}

void warn_too_large(const fs::path& file, std::uintmax_t max_bytes)
{
    log_warning(wformat(translate("Settings file '{1}' is larger than {2} bytes; it is ignored.")) %
                    to_wstr_replacing(file.string()) % max_bytes,
                logger_name);
}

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
}  // namespace

std::optional<std::string> read_settings_file(const fs::path& file, std::uintmax_t max_bytes)
{
    // The test before opening keeps devices from being opened at all; the one after it, on the open
    // descriptor, closes the gap in which the entry could be swapped.
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!error && !fs::is_regular_file(status)) {
        warn_not_regular(file);
        return std::nullopt;
    }
    // Non-blocking, so a pipe that slipped in after the test opens without waiting for a writer.
    const descriptor in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (in.fd < 0) {
        return std::string();
    }
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) {
        return std::string();
    }
    if (!S_ISREG(info.st_mode)) {
        warn_not_regular(file);
        return std::nullopt;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
        warn_too_large(file, max_bytes);
        return std::nullopt;
    }
    // One byte more than allowed is asked for, so a file that grew since fstat still shows as too large.
    std::string content(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == content.size()) {
            if (content.size() > max_bytes) {
                warn_too_large(file, max_bytes);
                return std::nullopt;
            }
            content.resize(std::min<std::uintmax_t>(max_bytes, content.size() * 2) + 1);
        }
        const ssize_t got = ::read(in.fd, content.data() + done, content.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::string();
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    content.resize(done);
    return content;
}
}  // namespace halvex::common::detail
