#pragma once
// The text files of a plug-in's data outputs: one file per channel, one line per row, values ended by ";".
#include <cstdint>
#include <string>

#include <halvex/data/fwd.hpp>

namespace halvex::processing::detail {

/// Writes channel `channel` of `values` (interleaved per pixel) as the new file `file_name`, written beside it and
/// renamed over whatever has the name (a planted link included): one line per
/// row, each value printed as "%g" and followed by ";". Throws exception_filesystem when the file is not written.
void write_csv_channel(const std::string& file_name, const float* values, std::uint64_t columns, std::uint64_t rows,
                       std::uint64_t channels, std::uint64_t channel);

/// Writes each channel of the float buffer `data` as `prefix` + ".csv" (one channel) or `prefix` + "_" + c +
/// ".csv". No channels: logs "Empty view data '{1}'." with `id` and writes nothing.
void write_view_data(const std::string& prefix, const std::string& id, const data::IGenericData& data);

}  // namespace halvex::processing::detail
