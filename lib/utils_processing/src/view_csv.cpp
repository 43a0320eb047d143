/*
 * Prints a float buffer as text, one file per channel. write_view_data derives the file names and
 * walks the channels; write_csv_channel picks one channel out of the interleaved values and sends
 * it row by row through a ReplacingFile. The target name is taken over at commit, so an error in
 * an earlier row throws before that point.
 */
#include "view_csv.hpp"

#include <charconv>
#include <optional>
#include <system_error>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

#include "replacing_file.hpp"

namespace halvex::processing::detail {

namespace {
// Open, write and commit failures all end in this one message; the underlying cause goes to the
// debug log where there is one.
[[noreturn]] void throw_write_failure(const std::string& file_name)
{
    throw common::exception_filesystem(to_wmsg("Could not write the view data file '" + file_name + "'."), 1);
}

}  // namespace

void write_csv_channel(const std::string& file_name, const float* values, std::uint64_t columns, std::uint64_t rows,
                       std::uint64_t channels, std::uint64_t channel)
{
    // Written beside and renamed over the target: a link planted at the name is replaced, never written through.
    std::optional<ReplacingFile> file;
    try {
        file.emplace(file_name);
    } catch (const common::exception_filesystem& error) {
        log_debug(error.pretty());
        throw_write_failure(file_name);
    }
    // One row at a time: to_chars prints "%g" without the locale, and a row is written in one call.
    std::string line;
    // Six significant digits of a float need at most 12 characters, as in "-1.17549e-38", so
    // to_chars cannot run out of room and its error code is not consulted.
    char number[32];
    for (std::uint64_t row = 0; row < rows; ++row) {
        line.clear();
        for (std::uint64_t column = 0; column < columns; ++column) {
            // With 4 columns and 3 channels, channel 0 at row 1, column 2 is values[(1 * 4 + 2) *
            // 3 + 0], index 18.
            const double value = values[(row * columns + column) * channels + channel];
            const auto printed = std::to_chars(number, number + sizeof(number), value, std::chars_format::general, 6);
            line.append(number, printed.ptr);
            line.push_back(';');
        }
        line.push_back('\n');
        if (!file->write(line.data(), line.size())) {
            throw_write_failure(file_name);
        }
    }
    try {
        file->commit();
    } catch (const common::exception_filesystem& error) {
        log_debug(error.pretty());
        throw_write_failure(file_name);
    }
}

void write_view_data(const std::string& prefix, const std::string& id, const data::IGenericData& data)
{
    const std::uint64_t* size = data.size();  // columns, rows, channels
    if (size[2] == 0) {
        log_error(wformat(translate("Empty view data '{1}'.")) % to_wstr_replacing(id), "vurex_libs");
        return;
    }
    // The cast is unchecked: the caller must have made sure that the elements are floats, as the
    // view exporter does with is_float_buffer.
    const auto* values = static_cast<const float*>(data.get_const_anonymous());
    for (std::uint64_t c = 0; c < size[2]; ++c) {
        const std::string file_name = prefix + (size[2] == 1 ? "" : "_" + std::to_string(c)) + ".csv";
        log_debug("Storing view at: \"" + file_name + "\"");
        write_csv_channel(file_name, values, size[0], size[1], size[2], c);
    }
}

}  // namespace halvex::processing::detail
