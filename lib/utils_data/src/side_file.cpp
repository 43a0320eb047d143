// The side-file half of GenericData's serialisation: raw TIFF saving and the choice between side file and blob.
#include <halvex/data/types/generic_data.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include <signal.h>
#include <unistd.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_key.hpp>
#include <halvex/data/plain_file_name.hpp>
#include <halvex/data/types/write_tiff.hpp>

#include "side_file_batch.hpp"
#include "side_file_reader.hpp"

namespace halvex::data::detail {
namespace {

const common::key_default<std::string, bool> file_compression{"file_compression", true};

thread_local SideFileBatch* current_batch = nullptr;
std::atomic<SaveStepHook> save_step_hook{nullptr};

constexpr std::string_view temporary_prefix = ".vurex_";
constexpr std::string_view temporary_suffixes[] = {".tiff.tmp", ".qv3.tmp"};

// The process id in a temporary file's name ".vurex_<pid>_<n><suffix>", or 0 when the name is not of that shape.
pid_t temporary_owner(std::string_view name)
{
    if (name.substr(0, temporary_prefix.size()) != temporary_prefix) {
        return 0;
    }
    name.remove_prefix(temporary_prefix.size());
    bool suffix_found = false;
    for (const std::string_view suffix : temporary_suffixes) {
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
            name.remove_suffix(suffix.size());
            suffix_found = true;
            break;
        }
    }
    const std::size_t separator = name.find('_');
    if (!suffix_found || separator == 0 || separator == std::string_view::npos || separator + 1 == name.size()) {
        return 0;
    }
    const auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid = name.substr(0, separator);
    if (!digits(pid) || !digits(name.substr(separator + 1)) || pid.size() > 9) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

// Renames a completely written file to its final name; the temporary file goes when that fails.
void move_into_place(const std::string& temporary, const std::string& final_path)
{
    std::error_code error;
    std::filesystem::rename(temporary, final_path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw common::exception_filesystem("Failed to write tiff file. " + final_path + ": " + error.message(), 1);
    }
}

template <typename Narrow>
Narrow checked_narrow(std::uint64_t value, const char* what)
{
    if (value > std::numeric_limits<Narrow>::max()) {
        throw common::exception_invalid_argument(
            std::string("a TIFF side file cannot hold ") + std::to_string(value) + " " + what, 1);
    }
    return static_cast<Narrow>(value);
}

}  // namespace

SideFileBatch::SideFileBatch() noexcept : previous_(current_batch)
{
    current_batch = this;
}

SideFileBatch::~SideFileBatch()
{
    current_batch = previous_;
    std::error_code ignored;
    for (const auto& [temporary, final_path] : files_) {
        std::filesystem::remove(temporary, ignored);
    }
}

SideFileBatch* SideFileBatch::current() noexcept
{
    return current_batch;
}

void SideFileBatch::add(std::string temporary, std::string final_path)
{
    files_.emplace_back(std::move(temporary), std::move(final_path));
}

void SideFileBatch::commit()
{
    for (std::size_t number = 0; !files_.empty(); ++number) {
        const auto [temporary, final_path] = files_.front();
        files_.erase(files_.begin());
        try {
            reach_save_step(SaveStep::side_rename, number);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw;
        }
        move_into_place(temporary, final_path);
        committed_.push_back(final_path);
    }
}

void SideFileBatch::roll_back() noexcept
{
    std::error_code ignored;
    for (const std::string& final_path : committed_) {
        std::filesystem::remove(final_path, ignored);
    }
    committed_.clear();
}

std::string temporary_path(const std::string& folder, const std::string& suffix)
{
    static std::atomic<std::uint64_t> counter{0};
    // The name does not contain the target's, so that a name near the length limit still fits.
    const std::string name = ".vurex_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)) +
                             suffix;
    return (std::filesystem::path(folder) / name).string();
}

void remove_dead_temporaries(const std::string& folder) noexcept
{
    try {
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder.empty() ? "." : folder, error), end;
             !error && entry != end; entry.increment(error)) {
            const pid_t owner = temporary_owner(entry->path().filename().native());
            // kill(pid, 0) fails with ESRCH only when no such process exists: a running saver keeps its files.
            if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) {
                continue;
            }
            std::error_code ignored;
            if (entry->is_regular_file(ignored) && !entry->is_symlink(ignored)) {
                std::filesystem::remove(entry->path(), ignored);
            }
        }
    } catch (...) {
        // Cleaning up is a courtesy; the save goes on without it.
    }
}

void set_save_step_hook(SaveStepHook hook) noexcept
{
    save_step_hook.store(hook);
}

void reach_save_step(SaveStep step, std::size_t number)
{
    if (const SaveStepHook hook = save_step_hook.load()) {
        hook(step, number);
    }
}

bool writes_side_file(bool fragmented, bool force_no_fragment, bool unlock) noexcept
{
    return unlock || (fragmented && !force_no_fragment);
}

bool fragmentation_unlocked() noexcept
{
    // The service switch of the C interface opens such items to its two readers only; the containers never write
    // them as side files.
    return false;
}

bool read_file_compression()
{
    return common::settings_file::instance("").get<bool>(file_compression);
}

void save_side_file(const std::string& folder, const std::string& name, MemoryLayout layout, const void* data,
                    std::uint64_t columns, std::uint64_t rows, std::uint64_t channels, std::uint64_t element_size,
                    std::uint8_t kind_code, bool allow_compression)
{
    if (layout != RowColumnChannel) {
        throw common::exception_implementation_error(std::string("memory layout cannot be exported"), 1);
    }
    check_side_file_name(name);
    if (checked_byte_count(element_size, rows, columns, channels) > max_side_file_bytes) {
        throw common::exception_invalid_argument(
            std::string("a TIFF side file holds at most ") + std::to_string(max_side_file_bytes) + " bytes", 1);
    }
    const std::string path = (std::filesystem::path(folder) / (name + ".tiff")).string();
    // Written under a temporary name and renamed once complete, so a reader never finds a partial side file.
    const std::string temporary = temporary_path(folder, ".tiff.tmp");
    writeTiff(temporary, data, checked_narrow<std::uint32_t>(columns, "columns"),
              checked_narrow<std::uint32_t>(rows, "rows"), checked_narrow<std::uint16_t>(channels, "channels"),
              checked_narrow<std::uint16_t>(element_size, "bytes per sample"), kind_code, allow_compression);
    if (SideFileBatch* batch = SideFileBatch::current()) {
        const std::size_t number = batch->size();
        batch->add(temporary, path);  // renamed when the whole save is written
        reach_save_step(SaveStep::side_write, number);
    } else {
        move_into_place(temporary, path);
    }
}

}  // namespace halvex::data::detail
