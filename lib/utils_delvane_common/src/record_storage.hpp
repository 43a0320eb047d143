#pragma once
// What the model records share when they read and write their storage documents. Storages are held by pointer:
// OpenCV's storage implementation points back at the object it was opened in, so that object must not move.
#include <memory>
#include <string>

#include <opencv2/core/persistence.hpp>
#include <pugixml.hpp>

namespace halvex::delvane_common::detail {
/// The "version" text of a document; empty when absent or not a text.
std::string read_version(const cv::FileStorage& storage);
/// Logs at fatal that a chunk of version `found` came where `expected` was wanted.
void log_incompatible_chunk(const std::string& expected, const std::string& found);
/// Whether a sequence element holds nothing at all (an empty element reads so).
bool holds_nothing(const cv::FileNode& node);

/// The chunk of the text node `node` opened, between the debug lines "load <record> data" and "opencv file storage
/// loaded (<tag>). Copy variables...".
std::unique_ptr<cv::FileStorage> open_chunk(const pugi::xml_node& node, const std::string& record,
                                            const std::string& tag);
/// `directory`/`name` opened for reading. A missing file gives a closed storage, which reads like a document
/// without keys.
std::unique_ptr<cv::FileStorage> open_for_reading(const std::string& directory, const char* name);
/// `directory`/`name` opened for writing (a ".gz" name compresses). Throws exception_filesystem when it cannot be
/// opened: a save that writes nothing must not look like one that did.
std::unique_ptr<cv::FileStorage> open_for_writing(const std::string& directory, const char* name);
}  // namespace halvex::delvane_common::detail
