#pragma once
// The matrices and sizes of the model records, read from their storage documents. The storage library makes a
// matrix as its header declares before it compares the header with the data, so a damaged header could ask for
// any amount of memory: each header is checked against the data present and a bound for its field first.
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/persistence.hpp>
#include <opencv2/core/types.hpp>
#include <pugixml.hpp>

namespace halvex::delvane_common::detail {
/// The name a record's values go by in refusals: the property id of the chunk held by the text node `chunk`, else
/// `fallback` (a test's chunk, or a file).
std::string record_source(const pugi::xml_node& chunk, const std::string& fallback);

/// The matrix of `node` (empty when absent or empty), as the storage library reads it. Throws
/// exception_corrupted_calibration naming `field` when the node is no matrix, its element type is no single type of at
/// most 512 channels, its dimensions are no whole numbers, or its rows x columns x channels exceed `max_elements` or
/// differ from the number of values its data holds; nothing is allocated before.
cv::Mat read_matrix(const cv::FileNode& node, const std::string& field, std::uint64_t max_elements);
/// The matrices of the list `node`, each checked as by read_matrix under "<field>[<index>]".
std::vector<cv::Mat> read_matrices(const cv::FileNode& node, const std::string& field, std::uint64_t max_elements);

/// `size` when neither side is negative and its area is at most `max_area`; refuses naming `field` otherwise.
cv::Size checked_size(cv::Size size, const std::string& field, std::uint64_t max_area);
}  // namespace halvex::delvane_common::detail
