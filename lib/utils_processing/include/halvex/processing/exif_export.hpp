#pragma once
// The TIFF file writer: one file from raw sample buffers, with its tags and the EXIF, GPS and XMP metadata.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory.hpp>

namespace halvex::processing {

/// Writes `file_name`: the pan (when `pan` is not null) as the first page, then the interleaved image as one page
/// of `channels` samples or as one page per channel. Sample-format codes: 1 unsigned, 2 signed, 3 float, other
/// values undefined data. Failures are logged; the result tells whether the file was written in full. At most
/// 255 channels travel in `channels`; callers refuse more. Any thread; the buffers must not change meanwhile.
HALVEX_EXPORT bool writeTiffExif(const std::shared_ptr<const data::Measurement>& measurement,
                                 const std::string& file_name, const void* image, std::uint32_t columns,
                                 std::uint32_t rows, std::uint8_t channels, std::uint8_t bytes,
                                 std::uint8_t sample_format, const std::vector<std::string>& channel_names,
                                 bool channels_as_samples, bool compress, double pan_factor, const void* pan,
                                 std::uint32_t pan_columns, std::uint32_t pan_rows, std::uint8_t pan_bytes,
                                 std::uint8_t pan_sample_format);

namespace detail {

/// The sample-format code of an element type.
template <typename T>
constexpr std::uint8_t sample_format_code()
{
    using E = std::remove_const_t<T>;
    if constexpr (std::is_same_v<E, float>) {
        return 3;
    } else if constexpr (std::is_same_v<E, std::uint32_t>) {
        return 4;
    } else {
        return 1;
    }
}

/// Throws exception_invalid_argument when one TIFF file would have to hold `channels` channels as 8 bits.
HALVEX_EXPORT void check_tiff_channel_count(std::uint64_t channels);

/// Throws exception_filesystem "Failed to write Tiff file '{1}'." for `file_name`.
[[noreturn]] HALVEX_EXPORT void throw_tiff_write_failure(const std::string& file_name);

}  // namespace detail

/// Writes `prefix` + `suffix` + ".tiff" from typed buffers (`pan` may be null). Throws exception_invalid_argument
/// for more than 255 channels and exception_filesystem when the file was not written in full.
template <typename T, typename U>
void exportTiffParser(const std::shared_ptr<const data::Measurement>& measurement, const std::string& prefix,
                      const std::string& suffix, const data::GenericData<T>* image,
                      const std::vector<std::string>& channel_names, bool channels_as_samples, bool compress,
                      double pan_factor, const data::GenericData<U>* pan)
{
    const std::string file_name = prefix + suffix + ".tiff";
    const std::uint64_t* size = image->size();  // columns, rows, channels
    detail::check_tiff_channel_count(size[2]);
    const void* pan_samples = nullptr;
    std::uint32_t pan_columns = 0;
    std::uint32_t pan_rows = 0;
    std::uint8_t pan_bytes = 0;
    if (pan != nullptr) {
        pan_samples = pan->memory()->get_const();
        pan_columns = static_cast<std::uint32_t>(pan->size()[0]);
        pan_rows = static_cast<std::uint32_t>(pan->size()[1]);
        pan_bytes = static_cast<std::uint8_t>(pan->bytes());
    }
    const bool written = writeTiffExif(measurement, file_name, image->memory()->get_const(),
                                       static_cast<std::uint32_t>(size[0]), static_cast<std::uint32_t>(size[1]),
                                       static_cast<std::uint8_t>(size[2]), static_cast<std::uint8_t>(image->bytes()),
                                       detail::sample_format_code<T>(), channel_names, channels_as_samples, compress,
                                       pan_factor, pan_samples, pan_columns, pan_rows, pan_bytes,
                                       pan != nullptr ? detail::sample_format_code<U>() : std::uint8_t{0});
    if (!written) {
        detail::throw_tiff_write_failure(file_name);
    }
}

}  // namespace halvex::processing
