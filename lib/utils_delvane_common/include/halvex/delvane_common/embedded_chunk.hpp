#pragma once
// The model records of a Delvane calibration travel inside its product node as embedded chunks: Base64 text of a
// gzip-compressed OpenCV storage document. These take pugixml nodes, so this header includes pugixml.
#include <cstddef>
#include <memory>

#include <opencv2/core/persistence.hpp>
#include <pugixml.hpp>

#include <halvex/common/export.hpp>

namespace halvex::delvane_common {
/// The largest document a chunk may inflate to.
inline constexpr std::size_t max_chunk_document_bytes = std::size_t{256} << 20;

/// Opens the chunk held by the text node `node` (line breaks, blanks and tabs in it are ignored), decoded in memory:
/// the storage has read the whole document when it is returned. Throws exception_corrupted_calibration when the
/// bytes are no gzip stream, inflate beyond max_chunk_document_bytes or hold a zero byte; a malformed document
/// raises OpenCV's cv::Exception.
HALVEX_EXPORT std::unique_ptr<cv::FileStorage> load_encoded_via_file(const pugi::xml_node& node);

/// Opens the plain storage document whose body is the element `node`. A malformed document raises cv::Exception.
HALVEX_EXPORT std::unique_ptr<cv::FileStorage> load_xml(const pugi::xml_node& node);
}  // namespace halvex::delvane_common
