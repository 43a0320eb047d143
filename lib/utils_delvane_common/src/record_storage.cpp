/*
 * Opens the storage documents of the model records and reads what they have in common. Embedded
 * chunks are decoded by the loader and handed on as open storages, while files are opened by
 * directory and name. Reading tolerates a missing file, whereas writing throws if the file cannot
 * be opened.
 */
#include "record_storage.hpp"

#include <filesystem>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/delvane_common/embedded_chunk.hpp>

namespace halvex::delvane_common::detail {
std::string read_version(const cv::FileStorage& storage)
{
    std::string version;
    cv::read(storage["version"], version, std::string());
    return version;
}

void log_incompatible_chunk(const std::string& expected, const std::string& found)
{
    log_fatal(wformat(translate("Incompatible calibration data chunk. Expected: '{1}' got '{2}'.")) %
                  to_wstr_replacing(expected) % to_wstr_replacing(found),
              "vurex_libs");
}

bool holds_nothing(const cv::FileNode& node)
{
    return node.empty() || node.isNone();
}

std::unique_ptr<cv::FileStorage> open_chunk(const pugi::xml_node& node, const std::string& record,
                                            const std::string& tag)
{
    // The two debug lines enclose the load, so a log with the first but not the second points to a
    // failure while decoding the chunk.
    log_debug("load " + record + " data");
    auto storage = load_encoded_via_file(node);
    log_debug("opencv file storage loaded (" + tag + "). Copy variables...");
    return storage;
}

std::unique_ptr<cv::FileStorage> open_for_reading(const std::string& directory, const char* name)
{
    const std::filesystem::path path = std::filesystem::path(directory) / name;
    // The error_code overload does not throw; a path that cannot be examined returns false and is
    // handled like a missing file.
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored))
        return std::make_unique<cv::FileStorage>();
    return std::make_unique<cv::FileStorage>(path.string(), cv::FileStorage::READ);
}

std::unique_ptr<cv::FileStorage> open_for_writing(const std::string& directory, const char* name)
{
    const std::filesystem::path path = std::filesystem::path(directory) / name;
    auto storage = std::make_unique<cv::FileStorage>(path.string(), cv::FileStorage::WRITE);
    // OpenCV can report a failed open through isOpened instead of an exception, so the state is
    // tested before the storage is handed out.
    if (!storage->isOpened())
        throw common::exception_filesystem("Could not open '" + path.string() + "' for writing.", 1);
    return storage;
}
}  // namespace halvex::delvane_common::detail
