/*
 * Reads matrices and sizes from parsed calibration storage and refuses a damaged header before
 * OpenCV allocates from it. For one matrix, the element type gives a channel count, the declared
 * dimensions are multiplied onto it with saturation, and the product is compared first with the
 * caller's bound and then with the number of values present. Just after both comparisons does
 * cv::read build the matrix. Lists go through the same path element by element, and refusals carry
 * the field name built up along the way.
 */
#include "matrix_reader.hpp"

#include <algorithm>
#include <limits>
#include <sstream>
#include <string_view>

#include <halvex/common/calibration_sizes.hpp>

#include "record_storage.hpp"

namespace halvex::delvane_common::detail {
namespace matrix_reader_detail {
namespace {
// OpenCV's limits: the most channels of an element and the most dimensions of a matrix.
constexpr std::uint64_t max_channels = 512;
constexpr std::uint64_t max_dimensions = 32;
constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

// Gives the found value as text for a refusal. Reals are printed in the classic locale, so the
// decimal sign does not change with the user's locale.
std::string describe(const cv::FileNode& node)
{
    if (node.isInt())
        return std::to_string(static_cast<long long>(static_cast<int>(node)));
    if (node.isReal()) {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << static_cast<double>(node);
        return out.str();
    }
    if (node.isString())
        return "\"" + node.string() + "\"";
    if (node.isSeq())
        return "a list";
    if (node.isMap())
        return "a map";
    return "empty";
}

// A whole number in [0, high]; the storage library would round a real one, or read text as 2^31 - 1.
std::uint64_t dimension(const cv::FileNode& node, const std::string& field, std::uint64_t high)
{
    // The -1 is a placeholder for nodes that are not integers; the value is cast to unsigned after
    // the negative case has been ruled out.
    const long long value = node.isInt() ? static_cast<int>(node) : -1;
    if (!node.isInt() || value < 0 || static_cast<std::uint64_t>(value) > high)
        common::refuse_calibration_size(field, describe(node), 0, high);
    return static_cast<std::uint64_t>(value);
}

// Multiplies without wrapping: 2^40 times 2^30 gives the largest 64-bit value, where plain
// multiplication would give 0 and pass a bound check. A zero factor gives 0 and also guards the
// division.
std::uint64_t times(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > saturated / b ? saturated : a * b;
}

// The channels of an element type as the storage library writes it: a count (1 when absent) and one type letter.
std::uint64_t channels(const cv::FileNode& node, const std::string& field)
{
    const std::string text = node.isString() ? node.string() : std::string();
    std::size_t letter = 0;
    // Stopping after four digits keeps std::stoull far from overflow and still lets counts above
    // 512 be recognised and refused. "3f" gives 3 channels and "f" gives 1; "2i3f" fails because
    // more than one letter follows the first count.
    while (letter < text.size() && text[letter] >= '0' && text[letter] <= '9' && letter < 4)
        ++letter;
    const bool typed = letter + 1 == text.size() &&
                       std::string_view("ucwsifdh").find(text[letter]) != std::string::npos;
    const std::uint64_t count = letter == 0 ? 1 : std::stoull(text.substr(0, letter));
    if (!typed || count < 1 || count > max_channels)
        common::refuse_calibration_value(field, describe(node), "one element type of 1 to 512 channels");
    return count;
}
}  // namespace
}  // namespace matrix_reader_detail

std::string record_source(const pugi::xml_node& chunk, const std::string& fallback)
{
    // In pugixml a missing parent or attribute reads as an empty string, so no null check is
    // needed before the fallback is chosen.
    const char* id = chunk.parent().attribute("id").value();
    return *id != '\0' ? std::string(id) : fallback;
}

cv::Mat read_matrix(const cv::FileNode& node, const std::string& field, std::uint64_t max_elements)
{
    namespace mr = matrix_reader_detail;
    cv::Mat matrix;
    if (holds_nothing(node))
        return matrix;
    if (!node.isMap())
        common::refuse_calibration_value(field, mr::describe(node), "a matrix");
    // Starts the product with the channels: type "2f" with 2 rows and 3 columns needs 2 x 2 x 3 =
    // 12 values.
    std::uint64_t elements = mr::channels(node["dt"], field + " dt");
    const cv::FileNode sizes = node["sizes"];
    // A "sizes" list describes a matrix of any permitted number of dimensions and takes
    // precedence; rows and cols are read when it is absent.
    if (!sizes.empty()) {
        if (!sizes.isSeq() || sizes.size() < 1 || sizes.size() > mr::max_dimensions)
            common::refuse_calibration_value(field + " sizes", mr::describe(sizes), "a list of 1 to 32 sizes");
        for (auto it = sizes.begin(); it != sizes.end(); ++it)
            elements = mr::times(elements, mr::dimension(*it, field + " sizes", max_elements));
    } else {
        elements = mr::times(elements, mr::dimension(node["rows"], field + " rows", max_elements));
        elements = mr::times(elements, mr::dimension(node["cols"], field + " cols", max_elements));
    }
    common::checked_calibration_size(field + " rows x cols x channels", elements, 0, max_elements);
    const cv::FileNode values = node["data"];
    const std::uint64_t present = values.empty() ? 0 : values.size();
    // The same number serves as lower and upper bound, so too few values are refused as well as
    // too many. A matrix with a zero dimension passes with no data.
    common::checked_calibration_size(field + " data", present, elements, elements);
    cv::read(node, matrix, cv::Mat());
    return matrix;
}

std::vector<cv::Mat> read_matrices(const cv::FileNode& node, const std::string& field, std::uint64_t max_elements)
{
    // As the storage library reads a list: every element of a list or map, a single value as a list of one.
    std::vector<cv::Mat> matrices;
    if (holds_nothing(node))
        return matrices;
    // One matrix is added per element, empty ones included, so the current vector size is also the
    // element's index in the field name.
    for (auto it = node.begin(); it != node.end(); ++it)
        matrices.push_back(read_matrix(*it, field + "[" + std::to_string(matrices.size()) + "]", max_elements));
    return matrices;
}

cv::Size checked_size(cv::Size size, const std::string& field, std::uint64_t max_area)
{
    const auto side = [&](int value, const char* name) {
        if (value < 0)
            common::refuse_calibration_size(field + " " + name, std::to_string(value), 0, max_area);
        return static_cast<std::uint64_t>(value);
    };
    // Sides are widened to 64 bits before multiplying: 65536 x 65536 would wrap to 0 in 32 bits,
    // while two non-negative ints always fit in 64.
    common::checked_calibration_size(field + " area", side(size.width, "width") * side(size.height, "height"), 0,
                                     max_area);
    return size;
}
}  // namespace halvex::delvane_common::detail
