#pragma once
#include <cstdint>
#include <map>
#include <string>

#include <halvex/common/export.hpp>

namespace halvex::processing {

namespace TiffFormat {
/// How the channels of an image are spread over files and pages.
enum TiffFormat : std::int32_t {
    Single = 0,        ///< one single-channel file per channel, the full-resolution pan in a file of its own
    MultiChannel = 1,  ///< one file, all channels as samples of one page, the full-resolution pan in its own file
    MultiPage = 2,     ///< one file, one page per channel, the full-resolution pan as an extra page
};
// Internal linkage on purpose: every compilation unit has its own table.
const std::map<std::string, TiffFormat> dict{
    {"Single", Single}, {"MultiChannel", MultiChannel}, {"MultiPage", MultiPage}};
}  // namespace TiffFormat

namespace CompressionAlgorithm {
/// Only LZW asks for compression; the writer applies it to 8-bit samples only.
enum CompressionAlgorithm : std::int32_t {
    None = 0,
    LZW = 1,
};
const std::map<std::string, CompressionAlgorithm> dict{{"None", None}, {"LZW", LZW}};
}  // namespace CompressionAlgorithm

/// The format settings of the TIFF exporter. Values outside the enumerations are kept as given. Immutable.
class HALVEX_EXPORT TiffExportSettings {
public:
    TiffExportSettings(TiffFormat::TiffFormat format, CompressionAlgorithm::CompressionAlgorithm compression)
        : format_(format), compression_(compression)
    {
    }

    TiffFormat::TiffFormat get_format() const { return format_; }
    CompressionAlgorithm::CompressionAlgorithm get_compression() const { return compression_; }

private:
    TiffFormat::TiffFormat format_;
    CompressionAlgorithm::CompressionAlgorithm compression_;
};

}  // namespace halvex::processing
