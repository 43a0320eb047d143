#pragma once
// The descriptive metadata of one TIFF page: baseline text tags, and on the metadata page the XMP packet and the
// EXIF and GPS directories.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include <halvex/data/fwd.hpp>

namespace halvex::processing {

/// Text of Make, the camera maker.
inline constexpr const char* tiff_make_text = "Halvex";
/// Base of the maker's XMP namespace URIs.
inline constexpr const char* xmp_namespace_base = "http://halvex.example.com/ns";

/// Fills the directory `tiff` is positioned on and leaves it there. Refusals of libtiff are not examined: a refused
/// value is missing from the file. Any thread, one handle per thread.
void writeTiffMetaData(const std::shared_ptr<const data::Measurement>& measurement, TIFF* tiff,
                       const std::string& file_name, const std::vector<std::string>& channel_names,
                       bool channels_as_samples, std::int32_t page_index, bool extended, bool has_pan,
                       const std::vector<std::string>& band_names, double pan_factor);

namespace detail {
/// The XMP packet of the metadata page.
std::string xmp_packet(const data::Measurement& measurement, const std::vector<std::string>& channel_names,
                       bool has_pan, const std::vector<std::string>& band_names, double pan_factor);
/// `text` with &, <, >, " and ' as XML entities.
std::string xml_escaped(const std::string& text);
/// Whether `name` can be an XML element name after a namespace prefix.
bool is_xml_name(const std::string& name);
/// Degrees, minutes and seconds of an angle's absolute value.
void degrees_minutes_seconds(double angle, double out[3]);
}  // namespace detail

}  // namespace halvex::processing
