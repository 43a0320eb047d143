/*
 * Turns plug-in input texts into numbers without ever rejecting one: unreadable items become 0 and
 * oversized ones saturate.
 */
#include "input_text.hpp"

#include <limits>
#include <locale>
#include <sstream>
#include <string>

namespace halvex::userplugin {
double read_number(std::string_view text)
{
    std::istringstream stream{std::string(text)};
    stream.imbue(std::locale::classic());
    // Extraction writes 0 when no number starts the text and the largest double on overflow.
    double value = 0.0;
    stream >> value;
    return value;
}

float saturated_float(double value)
{
    // Compared as double before the cast, because converting a double outside float's range is
    // undefined behaviour. NaN fails both comparisons and passes through.
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest) {
        return std::numeric_limits<float>::max();
    }
    if (value < -largest) {
        return -std::numeric_limits<float>::max();
    }
    return static_cast<float>(value);
}

std::vector<float> parse_spectrum(std::string_view text)
{
    std::vector<float> values;
    std::size_t start = 0;
    while (start < text.size()) {
        // "1;;2" gives 1, 0, 2; for "1;" the start reaches the text's size after the first item,
        // so nothing follows.
        const std::size_t end = text.find(';', start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        values.push_back(saturated_float(read_number(text.substr(start, stop - start))));
        start = stop + 1;
    }
    return values;
}
}  // namespace halvex::userplugin
