// The side-file half of GenericData's serialisation: raw TIFF saving and the choice between side file and blob.
#include <halvex/data/types/generic_data.hpp>

#include <filesystem>
#include <limits>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_key.hpp>
#include <halvex/data/plain_file_name.hpp>
#include <halvex/data/types/write_tiff.hpp>

namespace halvex::data::detail {
namespace {

const common::key_default<std::string, bool> file_compression{"file_compression", true};

template <typename Narrow>
Narrow checked_narrow(std::uint64_t value, const char* what)
{
    if (value > std::numeric_limits<Narrow>::max()) {
        throw common::exception_invalid_argument(std::string("a TIFF side file cannot hold ") + std::to_string(value) +
                                                     " " + what,
                                                 1);
    }
    return static_cast<Narrow>(value);
}

}  // namespace

bool writes_side_file(bool fragmented, bool force_no_fragment, bool unlock) noexcept
{
    return unlock || (fragmented && !force_no_fragment);
}

bool fragmentation_unlocked() noexcept
{
    // TODO: read the service switch once the service commands of the C interface exist.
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
    const std::filesystem::path path = std::filesystem::path(folder) / (name + ".tiff");
    writeTiff(path.string(), data, checked_narrow<std::uint32_t>(columns, "columns"),
              checked_narrow<std::uint32_t>(rows, "rows"), checked_narrow<std::uint16_t>(channels, "channels"),
              checked_narrow<std::uint16_t>(element_size, "bytes per sample"), kind_code, allow_compression);
}

}  // namespace halvex::data::detail
