// The side-file half of GenericData's serialisation: raw TIFF saving and the choice between side file and blob.
#include <halvex/data/types/generic_data.hpp>

#include <atomic>
#include <filesystem>
#include <limits>
#include <string>

#include <unistd.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_key.hpp>
#include <halvex/data/plain_file_name.hpp>
#include <halvex/data/types/write_tiff.hpp>

#include "side_file_batch.hpp"

namespace halvex::data::detail {
namespace {

const common::key_default<std::string, bool> file_compression{"file_compression", true};

thread_local SideFileBatch* current_batch = nullptr;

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
    while (!files_.empty()) {
        const auto [temporary, final_path] = files_.back();
        files_.pop_back();
        move_into_place(temporary, final_path);
    }
}

std::string temporary_path(const std::string& folder, const std::string& suffix)
{
    static std::atomic<std::uint64_t> counter{0};
    // The name does not contain the target's, so that a name near the length limit still fits.
    const std::string name = ".vurex_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)) +
                             suffix;
    return (std::filesystem::path(folder) / name).string();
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
    const std::string path = (std::filesystem::path(folder) / (name + ".tiff")).string();
    // Written under a temporary name and renamed once complete, so a reader never finds a partial side file.
    const std::string temporary = temporary_path(folder, ".tiff.tmp");
    writeTiff(temporary, data, checked_narrow<std::uint32_t>(columns, "columns"),
              checked_narrow<std::uint32_t>(rows, "rows"), checked_narrow<std::uint16_t>(channels, "channels"),
              checked_narrow<std::uint16_t>(element_size, "bytes per sample"), kind_code, allow_compression);
    if (SideFileBatch* batch = SideFileBatch::current()) {
        batch->add(temporary, path);  // renamed when the whole save is written
    } else {
        move_into_place(temporary, path);
    }
}

}  // namespace halvex::data::detail
