/*
 * Writes a measurement as ENVI image pairs: a data file with the bare samples and a text header
 * that tells a reader how to interpret them. Both apply overloads resolve the target directory and
 * hand over to do_export, which runs the pan-sharpening step and passes the resulting cube, and on
 * request the full-resolution pan image, to write_envi. That function settles the element type,
 * builds the complete header text and then writes the two files through write_file. Apart from
 * settings, nothing is carried from one export to the next.
 */
#include <halvex/processing/envi_exporter.hpp>

#include <cstdint>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/product_data.hpp>

#include "export_conventions.hpp"
#include "replacing_file.hpp"

namespace halvex::processing {

namespace {

/// ENVI data type code of the image's element type; 0 for types ENVI export does not take.
int envi_data_type(const data::IGenericData* image)
{
    // The casts test the exact element type, so signed integers and doubles fall through to 0. A
    // null image ends there too, since dynamic_cast of a null pointer yields null.
    if (dynamic_cast<const data::GenericData<const unsigned char>*>(image) != nullptr) {
        return 1;
    }
    if (dynamic_cast<const data::GenericData<const unsigned short>*>(image) != nullptr) {
        return 12;
    }
    if (dynamic_cast<const data::GenericData<const unsigned int>*>(image) != nullptr) {
        return 13;
    }
    if (dynamic_cast<const data::GenericData<const float>*>(image) != nullptr) {
        return 4;
    }
    return 0;
}

/// A text for the description field: a "}" would end the field and a line break the header line.
std::string description_text(std::string text)
{
    // Characters are replaced one for one, so the length stays the same: "{raw}" followed by a
    // line break becomes "(raw) ".
    for (char& ch : text) {
        if (ch == '\n' || ch == '\r') {
            ch = ' ';
        } else if (ch == '{') {
            ch = '(';
        } else if (ch == '}') {
            ch = ')';
        }
    }
    return text;
}

std::string capture_mode_lines(data::CaptureMode::CaptureMode mode)
{
    switch (mode) {
    case data::CaptureMode::Cube_Raw: return "z plot titles = {wavelength [nm]!N,  counts [a.u]}\n";
    case data::CaptureMode::Cube_DarkSubtract: return "z plot titles = {wavelength [nm]!N,  counts-dark [a.u]}\n";
    case data::CaptureMode::Cube_Reflectance:
        // A reader divides by the scale factor: a stored 5000 becomes 0.5, which is the 50 % times
        // 100 that the title announces.
        return "z plot titles = {wavelength [nm]!N, reflectance [%*100]}\nreflectance scale factor = 10000\n";
    case data::CaptureMode::Cube_SpectralRadiance:
        return "z plot titles = {wavelength [nm]!N, Sp. Rad. [W / m2  / sr / um]}\n";
    case data::CaptureMode::Cube_FlatFielding:
        // The error is only logged; the header is still completed and the export goes on.
        log_error(translate("CaptureMode 'FlatFielding' not support for ENVI export-"), "vurex_libs");
        return "z plot titles = FLAT FIELD NOT SUPPORTED\n";
    default: return "";
    }
}

/// The header text of one image file pair.
std::string envi_header(const data::Measurement& measurement, const data::IGenericData& image,
                        const std::vector<std::string>& names, int data_type, double pan_factor)
{
    const detail::UtcTime captured = detail::utc_time(measurement.get_capture_timestamp());
    const std::tm& utc = captured.calendar;
    const std::int64_t rest = captured.below_second_ns;
    const auto product = measurement.getProductData();

    std::ostringstream out;
    // The fill character is set to zero only for the milliseconds, so that 45000000 ns prints as
    // ".045" and not ". 45", and is then set back. Text that comes from the measurement passes
    // description_text because it stands inside the braces of the description field.
    out << "ENVI\n"
        << "description = {\n"
        << " Date: " << std::put_time(&utc, "%F") << ", \n"
        << " Time: " << std::put_time(&utc, "%T.") << std::setw(3) << std::setfill('0') << rest / 1000000
        << std::setfill(' ') << "UTC, \n"
        << " Serial: " << description_text(product ? product->serial_number() : std::string()) << ", \n"
        << " Comment: exp. " << measurement.get_integrationTime() << " ms (main) "
        << description_text(measurement.getComment()) << "}\n"
        << "\n"
        << "samples =" << image.getColumns() << "\n"
        << "lines   =" << image.getRows() << "\n"
        << "bands   =" << names.size() << "\n"
        << "header offset = 0\n"
        << "file type = ENVI Standard\n"
        << "data type = " << data_type << "\n"
        << "interleave = BIP\n"
        << "sensor type = Halvex " << (product ? product->display_name() : std::string()) << "\n";
    // The cast drops the fraction, so a pan factor of 3.7 gives "{3,3}".
    const auto average = static_cast<std::uint64_t>(pan_factor);
    // Byte order 0 declares little-endian samples. The data file is a plain copy of the image's
    // memory, so the header presumes a little-endian host.
    out << "z plot average = {" << average << "," << average << "}\n"
        << "default stretch  = square root\n"
        << capture_mode_lines(measurement.get_Mode()) << "byte order = 0\n";
    // The three lists are built in step, so entry i of each describes band i. With BIP interleave
    // a reader finds a sample at (row * samples + column) * bands + band, so there must be exactly
    // one name for each channel of the image.
    std::string bbl;
    std::string wavelengths;
    std::string band_names;
    for (const std::string& name : names) {
        // The test includes bbl because it gains a digit in every round; an empty first name would
        // leave band_names empty and lose the next comma.
        const char* separator = band_names.empty() && bbl.empty() ? "" : ",";
        // A 0 in the bad band list makes ENVI leave the PAN band out of spectral plots and
        // analysis, as it is no point of the spectrum.
        const bool pan = name == "PAN";
        bbl += separator + std::string(pan ? "0" : "1");
        wavelengths += separator + detail::wavelength_text(name);
        band_names += separator + name;
    }
    out << "bbl= {" << bbl << "}\n"
        << "Wavelength = {" << wavelengths << "}\n"
        << "band names = {" << band_names << "}\n"
        << "wavelength units = nm\n";
    return out.str();
}

[[noreturn]] void throw_write_failure(const std::string& what, const std::filesystem::path& file)
{
    throw common::exception_filesystem(to_wmsg("Couldn't write ENVI " + what + " " + file.string() + "."), 1);
}

// Writes one file beside its target and renames it over the target: a link planted at the target's name is
// replaced, never written through, and a failed write leaves the earlier file.
void write_file(const std::filesystem::path& file, const void* bytes, std::size_t size, const std::string& what)
{
    try {
        detail::write_replacing(file, std::string_view(static_cast<const char*>(bytes), size));
    } catch (const common::exception_filesystem& error) {
        // The cause goes to the debug log; the caller gets the same exception type with a message
        // that says whether the header or the data file failed.
        log_debug(error.pretty());
        throw_write_failure(what, file);
    }
}

/// Writes the header P.hdr and the data file P.
void write_envi(const data::Measurement& measurement, const std::filesystem::path& path,
                const data::IGenericData* image, const std::vector<std::string>& names, double pan_factor)
{
    // Checked before anything is written, so an unsupported element type leaves no file behind.
    const int data_type = envi_data_type(image);
    if (data_type == 0) {
        throw common::exception_invalid_argument(translate("Spectral image format not supported."), 1);
    }
    std::filesystem::path header_file = path;
    // The suffix is appended, not exchanged with replace_extension, which would cut a name with a
    // dot in it: "scan.1" must become "scan.1.hdr", not "scan.hdr".
    header_file += ".hdr";
    const std::string header = envi_header(measurement, *image, names, data_type, pan_factor);
    write_file(header_file, header.data(), header.size(), "Header");
    write_file(path, image->get_const_anonymous(), image->totalBytes(), "data file");
}

}  // namespace

struct EnviExporter::pimpl {
    std::shared_ptr<const EnviExportSettings> format;

    bool do_export(const data::Measurement& measurement, const GeneralExportSettings& settings,
                   const std::filesystem::path& target) const
    {
        // The result can hold a cube, a pan image, both or neither, so each is tested before it is
        // used.
        const auto sharpened = detail::pan_sharpening_step(measurement, settings, "Measurement is not processed.");
        const std::string base = detail::export_base_name(measurement) +
                                 detail::capture_mode_suffix(measurement.get_Mode());
        bool written = false;
        if (sharpened.result.cube != nullptr) {
            write_envi(measurement, target / base, sharpened.result.cube, sharpened.result.channel_names,
                       sharpened.result.pan_factor);
            written = true;
        }
        // The pan image gets a file pair of its own because its size may differ from the cube's,
        // and one ENVI header describes a single size. Its factor is 1.0.
        if (settings.get_add_fullres_pan()) {
            if (sharpened.pan) {
                write_envi(measurement, target / (base + "_full_pan"), sharpened.pan.get(), {"PAN_FULLSCALE"}, 1.0);
                written = true;
            } else {
                // When this call returns, the export goes on without the pan image and the result
                // depends on the cube alone.
                detail::apply_permissive_rule(settings, "Adding panchromatic image requested but it is missing.");
            }
        }
        if (!written) {
            detail::warn_nothing_selected(settings, measurement.getName());
        }
        return written;
    }
};

// The format settings are copied, so later changes to the caller's object do not reach the
// exporter. The pointer is dereferenced here and must not be null.
EnviExporter::EnviExporter(const std::shared_ptr<const GeneralExportSettings>& general,
                           const std::shared_ptr<const EnviExportSettings>& format)
    : SingleExporter(general), impl_(new pimpl{std::make_shared<const EnviExportSettings>(*format)})
{
}

EnviExporter::~EnviExporter() = default;

// Returns whether at least one file pair was written; write failures arrive as exceptions. The
// measurement must not be null.
bool EnviExporter::apply(std::shared_ptr<data::Measurement> measurement) const
{
    const auto settings = get_general_settings();
    return impl_->do_export(*measurement, *settings, detail::target_directory(*settings, nullptr));
}

bool EnviExporter::apply(std::shared_ptr<data::Measurement> measurement, std::filesystem::path path) const
{
    const auto settings = get_general_settings();
    return impl_->do_export(*measurement, *settings, detail::target_directory(*settings, &path));
}

std::shared_ptr<const EnviExportSettings> EnviExporter::get_format_settings() const
{
    return std::make_shared<const EnviExportSettings>(*impl_->format);
}

}  // namespace halvex::processing
