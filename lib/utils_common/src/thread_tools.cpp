/*
 * Sets scheduling, name and core affinity of threads through pthread and Linux calls, and reads
 * the machine's memory size from /proc/meminfo. The functions in halvex::common just forward to
 * those in detail, where the own-thread variants for priority and name hand pthread_self() to the
 * handle-based ones. Handles travel as 64-bit integers and are cast back to pthread_t at the
 * system call. A refusal by the system is a result code, not an exception, and the handle-based
 * detail functions return it.
 */
#include <halvex/common/thread_tools.hpp>

#include <fstream>
#include <string>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include <halvex/common/literals.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common::detail {
namespace {

constexpr std::size_t max_thread_name_bytes = 15;  // Linux: 16 with the terminating zero
constexpr unsigned max_cpu_index = 1023;           // a 128-byte processor mask

}  // namespace

int setThreadPriorityInternal(std::uint64_t native_handle, std::uint8_t priority, std::string scheduler)
{
    // A name missing from the table makes at() throw before anything about the thread has changed.
    const int policy = literals::pthread_scheduler_types.at(scheduler);
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(static_cast<pthread_t>(native_handle), policy, &param);
}

void setOwnThreadPriorityInternal(std::uint8_t priority, std::string scheduler)
{
    setThreadPriorityInternal(static_cast<std::uint64_t>(pthread_self()), priority, std::move(scheduler));
}

std::string truncatedThreadName(const std::string& name)
{
    if (name.size() <= max_thread_name_bytes) {
        return name;
    }
    // name[length] is the first byte to be dropped; if it continues a character, that character
    // has to go as a whole. For 14 ASCII letters and a two-byte character, name[15] is a
    // continuation byte and name[14] the lead byte, so 14 bytes remain.
    std::size_t length = max_thread_name_bytes;
    // Step back over continuation bytes (10xxxxxx) so no character is cut in two.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0U) == 0x80U) {
        --length;
    }
    return name.substr(0, length);
}

int setThreadNameInternal(std::uint64_t native_handle, std::string name)
{
    // pthread_setname_np rejects an overlong name instead of shortening it, hence the cut
    // beforehand.
    return pthread_setname_np(static_cast<pthread_t>(native_handle), truncatedThreadName(name).c_str());
}

void setOwnThreadNameInternal(std::string name)
{
    setThreadNameInternal(static_cast<std::uint64_t>(pthread_self()), std::move(name));
}

void setOwnThreadCoreAffinityInternal(std::vector<unsigned> cores)
{
    if (cores.empty()) {
        return;
    }
    const unsigned hardware_threads = std::thread::hardware_concurrency();
    cpu_set_t set;
    CPU_ZERO(&set);
    bool any = false;
    for (unsigned core : cores) {
        // Cores beyond the machine's count are dropped, and the second bound keeps CPU_SET inside
        // the mask. If hardware_concurrency returns 0, no core passes.
        if (core < hardware_threads && core <= max_cpu_index) {
            CPU_SET(core, &set);
            any = true;
        }
    }
    // The kernel refuses an empty mask, so without a valid core the affinity stays as it was. The
    // 0 in the call stands for the calling thread.
    if (any) {
        sched_setaffinity(0, sizeof(set), &set);
    }
}

// Returns bytes, or nullopt when no line starts with MemTotal. A matching line without a number
// makes std::stoll throw.
std::optional<std::int64_t> parseMemTotal(std::istream& meminfo)
{
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemTotal", 0) != 0) {
            continue;
        }
        // "MemTotal:       16318784 kB": the number stands between the last blank and the one before it.
        const auto last = line.find_last_of(' ');
        // A blank at position 0 has nothing before it, and last - 1 would wrap around there.
        const auto before = last == std::string::npos || last == 0 ? std::string::npos
                                                                   : line.find_last_of(' ', last - 1);
        const auto start = before == std::string::npos ? 0 : before + 1;
        const auto text = line.substr(start, last == std::string::npos ? std::string::npos : last - start);
        // The file counts in units of 1024 bytes: 16318784 becomes 16710434816.
        return static_cast<std::int64_t>(std::stoll(text, nullptr, 10)) << 10;
    }
    return std::nullopt;
}

std::int64_t getMemorySize()
{
    std::ifstream meminfo("/proc/meminfo");
    if (meminfo) {
        if (const auto size = parseMemTotal(meminfo)) {
            return *size;
        }
    }
    halvex::log_warning(translate("Could not determine physically installed memory size. Set limit to 8GiB"),
                        "vurex_libs");
    return std::int64_t{8} << 30;
}

}  // namespace halvex::common::detail

namespace halvex::common {

void setThreadPriority(std::uint64_t native_handle, std::uint8_t priority, std::string scheduler)
{
    detail::setThreadPriorityInternal(native_handle, priority, std::move(scheduler));
}

void setOwnThreadName(std::string name)
{
    detail::setOwnThreadNameInternal(std::move(name));
}

void setOwnThreadCoreAffinity(std::vector<unsigned> cores)
{
    detail::setOwnThreadCoreAffinityInternal(std::move(cores));
}

}  // namespace halvex::common
