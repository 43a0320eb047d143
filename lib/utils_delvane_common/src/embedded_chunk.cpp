#include <halvex/delvane_common/embedded_chunk.hpp>

#include <cstring>
#include <string>

#include <pugixml.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/common/xml_document.hpp>

#include "gunzip.hpp"

namespace halvex::delvane_common {
// Calibrations arrive inside session files made elsewhere, so a chunk is decoded in memory: no file of a
// predictable name in a shared folder, nothing left behind on failure, and its size is bounded.
std::unique_ptr<cv::FileStorage> load_encoded_via_file(const pugi::xml_node& node)
{
    log_debug("prepare deserial. large payload data");
    std::string text = common::pugixml::node_to_string(node);
    common::remove_chars_inplace(text, "\r\n \t");
    const std::string document = detail::gunzip(common::base64_decode(text), max_chunk_document_bytes);
    // No XML text holds a zero byte, and the storage library's parser can crash on one.
    if (document.find('\0') != std::string::npos) {
        log_debug("calibration chunk refused: its document holds a zero byte");
        throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
    }
    // The storage library's own XML parser crashes on some malformed documents (a declaration cut short): only a
    // well-formed document of its root element reaches it.
    pugi::xml_document parsed;
    if (!parsed.load_buffer(document.data(), document.size()) ||
        std::strcmp(parsed.document_element().name(), "opencv_storage") != 0) {
        log_debug("calibration chunk refused: its document is not a well-formed storage document");
        throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
    }
    return std::make_unique<cv::FileStorage>(document, cv::FileStorage::READ | cv::FileStorage::MEMORY |
                                                           cv::FileStorage::FORMAT_XML);
}

std::unique_ptr<cv::FileStorage> load_xml(const pugi::xml_node& node)
{
    const std::string document = "<?xml version=\"1.0\"?>" + common::pugixml::node_to_string(node);
    return std::make_unique<cv::FileStorage>(document, cv::FileStorage::READ | cv::FileStorage::MEMORY |
                                                           cv::FileStorage::FORMAT_XML);
}
}  // namespace halvex::delvane_common
