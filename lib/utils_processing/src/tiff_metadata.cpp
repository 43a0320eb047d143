/*
 * Describes a TIFF page with data from its measurement: plain tags and, on request, an XMP packet
 * with EXIF and GPS directories. writeTiffMetaData is the entry. It sets the plain tags on the
 * directory in memory, has xmp_packet build the XML text, and then calls write_exif_and_gps, which
 * writes that directory to the file, swaps it for the custom directories and returns to it. That
 * call therefore has to come after the other tags are set. Text from the measurement is escaped
 * before it enters the packet.
 */
#include "tiff_metadata.hpp"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <halvex/common/log.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/gps_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/data/types/string_data.hpp>

#include "export_conventions.hpp"

namespace halvex::processing {

namespace {

using clock_time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

/// Whole seconds as UTC calendar text and the milliseconds below them, also before the epoch.
struct CalendarTime {
    std::string text;
    int milliseconds;
};

CalendarTime calendar_time(clock_time when)
{
    const detail::UtcTime utc = detail::utc_time(when.time_since_epoch().count());
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &utc.calendar);
    // Integer division drops the remainder: 1,999,999 ns below the second give 1 ms. Text and
    // milliseconds come from the same UTC value, so they belong to one instant.
    return CalendarTime{text, static_cast<int>(utc.below_second_ns / 1000000)};
}

// The EXIF sub-second tags hold the digits after the decimal point, so the zeros in front count: 7
// ms has to be "007", as "7" would read as 700 ms.
std::string three_digits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03d", value);
    return text;
}

// Gives six decimals and no exponent: 0.5 becomes "0.500000".
std::string fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

/// "<tag><rdf:Seq>", the entries, " </rdf:Seq></tag>".
std::string sequence(const std::string& tag, bool has_pan, const char* pan_entry, const std::vector<std::string>& names,
                     bool wavelengths)
{
    std::string out = "<" + tag + "><rdf:Seq>";
    // The pan entry goes first and is inserted unescaped, so callers pass fixed text. A wavelength
    // list and a label list made with the same has_pan and names match entry by entry: with pan
    // and two bands both have three entries.
    if (has_pan) {
        out += std::string("<rdf:li>") + pan_entry + "</rdf:li>";
    }
    for (const std::string& name : names) {
        out += "<rdf:li>" + detail::xml_escaped(wavelengths ? detail::wavelength_text(name) : name) + "</rdf:li>";
    }
    return out + " </rdf:Seq></" + tag + ">";
}

// Doesn't escape the value; the caller passes text that is already escaped or can't contain
// markup, such as a number.
std::string element(const std::string& tag, const std::string& escaped_value)
{
    return "<" + tag + ">" + escaped_value + "</" + tag + ">";
}

// Writes two lists, wavelengths and then values, each in the order the spectrum stores them. The
// prefix separates the ambient spectrum from its correction, which would otherwise share tag
// names.
std::string spectrum_lists(const char* prefix, const data::PointSpectrumData& spectrum)
{
    std::string out = std::string("<Halvex:") + prefix + "Wavelength><rdf:Seq>";
    for (const std::uint32_t wavelength : spectrum.get_wavelengths()) {
        out += "<rdf:li>" + std::to_string(wavelength) + "nm</rdf:li>";
    }
    out += std::string(" </rdf:Seq></Halvex:") + prefix + "Wavelength>";
    out += std::string("<Halvex:") + prefix + "Value><rdf:Seq>";
    for (const float value : spectrum.get_values()) {
        out += "<rdf:li>" + fixed(value) + "</rdf:li>";
    }
    return out + " </rdf:Seq></Halvex:" + prefix + "Value>";
}

// Builds the part of the packet that applies only when a cube is among the channels: mode, pan
// factor, value type and unit, then the text items and point spectra stored with the measurement.
std::string cube_description(const data::Measurement& measurement, double pan_factor)
{
    const auto mode = measurement.get_Mode();
    const auto mode_name = data::CaptureMode::dict2.find(mode);
    // A mode missing from the dictionary gives an empty element instead of an error.
    std::string out = element("Halvex:ProcessingMode",
                              mode_name != data::CaptureMode::dict2.end() ? mode_name->second : std::string());
    out += element("Halvex:PanFactor", fixed(pan_factor));
    switch (mode) {
    case data::CaptureMode::Cube_Raw:
    case data::CaptureMode::Cube_DarkSubtract:
        out += "<Halvex:ValueType>raw counts</Halvex:ValueType><Halvex:ValueUnit>a.u.</Halvex:ValueUnit>";
        break;
    case data::CaptureMode::Cube_Reflectance:
        out += "<Halvex:ValueType>reflectance</Halvex:ValueType><Halvex:ValueUnit>%</Halvex:ValueUnit>"
               "<Halvex:ReferenceValue100>10000</Halvex:ReferenceValue100>";
        break;
    case data::CaptureMode::Cube_SpectralRadiance:
        out += "<Halvex:ValueType>spectral radiance</Halvex:ValueType>"
               "<Halvex:ValueUnit>W / m2  / sr / um</Halvex:ValueUnit>";
        break;
    default: break;
    }
    for (const auto& [name, elements] : measurement.getData()) {
        // Only the first element of an item is looked at. An empty item gives a null pointer, for
        // which both casts below yield null, so it is passed over.
        const data::IData* first = elements.empty() ? nullptr : elements.front().get();
        if (const auto* text = dynamic_cast<const data::StringData*>(first)) {
            // The item's name becomes part of a tag, where escaping can't help: a name with a
            // space, for example, would make the whole packet malformed.
            if (!detail::is_xml_name(name)) {
                log_debug("XMP: text item \"" + name + "\" is skipped, its name is no XML name");
                continue;
            }
            out += element("Halvex:" + name, detail::xml_escaped(text->get_string()));
        } else if (const auto* spectrum = dynamic_cast<const data::PointSpectrumData*>(first)) {
            // The name alone tells a correction from a measured spectrum, and the match is
            // case-sensitive. Only the measured spectrum also gets an exposure time.
            if (name.find("correction") != std::string::npos) {
                out += spectrum_lists("AmbientCorrection", *spectrum);
            } else {
                out += spectrum_lists("Ambient", *spectrum);
                out += element("Halvex:AmbientExposureTime", fixed(spectrum->get_time()));
            }
        }
    }
    return out;
}

// Returns the first item whose leading element is GPS data, or null when there is none. The caller
// doesn't own the result.
const data::GPSData* gps_fix(const data::Measurement& measurement)
{
    for (const auto& [name, elements] : measurement.getData()) {
        if (const auto* gps = dynamic_cast<const data::GPSData*>(elements.empty() ? nullptr : elements.front().get())) {
            return gps;
        }
    }
    return nullptr;
}

/// libtiff 4.5 makes a custom directory without releasing the one in memory, nor its codec's state. The main
/// directory is in the file already and is read again afterwards, so its copy in memory can go.
void release_directory(TIFF* tiff)
{
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);  // releases the codec's state
    TIFFFreeDirectory(tiff);
}

// Writes the main directory to the file, then the EXIF directory and, given a GPS fix, the GPS
// directory, and enters their offsets in the main one. On return the main directory is current
// again, with the offsets set in memory only; writing it once more is left to the caller.
void write_exif_and_gps(const data::Measurement& measurement, TIFF* tiff, int now_milliseconds)
{
    // The offsets aren't known yet. Zero reserves the entries in the directory written below; the
    // real values replace them at the end.
    TIFFSetField(tiff, TIFFTAG_EXIFIFD, std::uint64_t{0});
    const data::GPSData* gps = gps_fix(measurement);
    if (gps != nullptr) {
        TIFFSetField(tiff, TIFFTAG_GPSIFD, std::uint64_t{0});
    }
    TIFFCheckpointDirectory(tiff);
    // Noted while the page is still current, because the custom directories below take its place
    // in memory and the way back goes through this index.
    const tdir_t main_directory = TIFFCurrentDirectory(tiff);
    TIFFSetDirectory(tiff, main_directory);

    // No checkpoint of the EXIF and GPS directories: it would link them into the chain of pages, where readers
    // take them for pages without an image size.
    const CalendarTime captured = calendar_time(measurement.getCaptureTime());
    release_directory(tiff);
    TIFFCreateEXIFDirectory(tiff);
    TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, captured.text.c_str());
    TIFFSetField(tiff, EXIFTAG_SUBSECTIMEORIGINAL, three_digits(captured.milliseconds).c_str());
    // Goes with the DateTime tag of the main directory, so it has to come from the same clock
    // reading as that tag.
    TIFFSetField(tiff, EXIFTAG_SUBSECTIME, three_digits(now_milliseconds).c_str());
    TIFFSetField(tiff, EXIFTAG_EXIFVERSION, "0232");
    TIFFSetField(tiff, EXIFTAG_COLORSPACE, 65535);
    // EXIF wants seconds; the division by 1000 turns an integration time of 20 into 0.02.
    TIFFSetField(tiff, EXIFTAG_EXPOSURETIME, measurement.get_integrationTime() / 1000.0);
    std::uint64_t exif_offset = 0;
    TIFFWriteCustomDirectory(tiff, &exif_offset);

    std::uint64_t gps_offset = 0;
    if (gps != nullptr) {
        // The EXIF directory is still the one in memory, so the main directory is loaded again
        // before it is released and the GPS one is made.
        TIFFSetDirectory(tiff, main_directory);
        release_directory(tiff);
        TIFFCreateGPSDirectory(tiff);
        const std::uint8_t version[4] = {2, 2, 0, 0};
        TIFFSetField(tiff, GPSTAG_VERSIONID, version);
        double angle[3];
        // The sign goes into the reference letter, since degrees_minutes_seconds drops it: -33.5
        // is stored as "S" with 33, 30, 0.
        TIFFSetField(tiff, GPSTAG_LATITUDEREF, gps->get_latitude() >= 0.0 ? "N" : "S");
        detail::degrees_minutes_seconds(gps->get_latitude(), angle);
        TIFFSetField(tiff, GPSTAG_LATITUDE, angle);
        const double altitude = gps->get_altitude();
        TIFFSetField(tiff, GPSTAG_ALTITUDEREF, altitude > 0.0 ? 0 : 1);
        // The magnitude is stored and the reference carries the side: -12.5 becomes 12.5 with
        // reference 1.
        TIFFSetField(tiff, GPSTAG_ALTITUDE, altitude > 0.0 ? altitude : -altitude);
        TIFFSetField(tiff, GPSTAG_LONGITUDEREF, gps->get_longitude() >= 0.0 ? "E" : "W");
        detail::degrees_minutes_seconds(gps->get_longitude(), angle);
        TIFFSetField(tiff, GPSTAG_LONGITUDE, angle);
        TIFFSetField(tiff, GPSTAG_MAPDATUM, "WGS-84");
        TIFFWriteCustomDirectory(tiff, &gps_offset);
    }

    // Reads the main directory back from the file, with the tags written earlier, so that only the
    // offsets have to be set again.
    TIFFSetDirectory(tiff, main_directory);
    TIFFSetField(tiff, TIFFTAG_EXIFIFD, exif_offset);
    if (gps != nullptr) {
        TIFFSetField(tiff, TIFFTAG_GPSIFD, gps_offset);
    }
}

}  // namespace

namespace detail {

// Works in one pass over the input, so the ampersand of an inserted entity isn't escaped a second
// time. Other bytes, UTF-8 sequences included, pass unchanged.
std::string xml_escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += ch;
        }
    }
    return out;
}

// Decides byte by byte whether a name can be used in a tag. Bytes from 0x80 up are accepted
// without decoding, so UTF-8 letters pass. A colon is refused, which keeps a name from bringing
// its own namespace prefix.
bool is_xml_name(const std::string& name)
{
    if (name.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Where plain char is signed, bytes above 0x7F would be negative and fail the comparison
        // with 0x80.
        const auto ch = static_cast<unsigned char>(name[i]);
        const bool start = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || ch >= 0x80;
        const bool follow = start || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
        // The first byte follows the stricter rule: "band9" passes, "9band" doesn't.
        if (!(i == 0 ? start : follow)) {
            return false;
        }
    }
    // Names beginning with "xml" in any case are reserved.
    return !(name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l');
}

// Splits the magnitude of an angle into whole degrees, whole minutes and fractional seconds; the
// sign is lost and left to the caller. For 48.5125 the degrees are 48, the minutes trunc(0.5125 *
// 60) = 30, and the seconds (2910.75 - 2910) * 60 = 45.
void degrees_minutes_seconds(double angle, double out[3])
{
    const double a = std::fabs(angle);
    out[0] = std::trunc(a);
    out[1] = std::trunc((a - out[0]) * 60.0);
    out[2] = (a * 60.0 - (out[0] * 60.0 + out[1])) * 60.0;
}

// Assembles the packet as one string, in a fixed order of elements. channel_names decides the data
// type and whether the cube part is included; band_names and has_pan shape the wavelength and name
// lists, which are left out when there are no bands.
std::string xmp_packet(const data::Measurement& measurement, const std::vector<std::string>& channel_names,
                       bool has_pan, const std::vector<std::string>& band_names, double pan_factor)
{
    // Product data may be absent; its elements are then written with empty text.
    const auto product = measurement.getProductData();
    const std::string product_name = xml_escaped(product ? product->display_name() : std::string());
    const std::string serial = xml_escaped(product ? product->serial_number() : std::string());
    const std::string base = xmp_namespace_base;

    std::string out = "<?xpacket begin='..' id='W5M0MpCehiHzreSzNTczkc9d'?>";
    out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 5.1.2\">    "
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"> ";
    out += "<rdf:Description xmlns:Halvex=\"" + base + "/xmp\" xmlns:Camera=\"" + base + "/camera/1.0\">";
    out += element("Halvex:ProductName", product_name);
    out += element("Halvex:SerialNumber", serial);
    out += element("Halvex:CalibrationFile", xml_escaped(measurement.getUniqueFactoryFilename()));
    if (!measurement.getComment().empty()) {
        out += element("Halvex:Comment", xml_escaped(measurement.getComment()));
    }
    if (!band_names.empty()) {
        out += sequence("Halvex:Wavelength", has_pan, "0", band_names, true);
        out += sequence("Halvex:Label", has_pan, "PAN", band_names, false);
    }
    out += element("Halvex:Averages", std::to_string(measurement.get_numAvg()));
    out += element("Halvex:SessionName", xml_escaped(measurement.get_sessionName()));
    out += element("Halvex:VideoNo", std::to_string(measurement.get_videoNo()));
    out += element("Halvex:SessionNo", std::to_string(measurement.get_videoNo()));
    out += element("Halvex:SequenceNo", std::to_string(measurement.get_sequenceNo()));
    // Chosen from the channel list, where pan is recognised only in first place: no channels or
    // just "PAN" give "other", "PAN" followed by bands gives "other+cube", and bands alone give
    // "cube".
    const char* data_type = "cube";
    if (channel_names.empty() || (channel_names.size() == 1 && channel_names.front() == "PAN")) {
        data_type = "other";
    } else if (channel_names.front() == "PAN") {
        data_type = "other+cube";
    }
    out += element("Halvex:DataType", data_type);
    // The conversion to std::string makes this compare the text; two char pointers would be
    // compared by address.
    if (std::string(data_type) != "other") {
        out += cube_description(measurement, pan_factor);
    }
    if (!band_names.empty()) {
        out += sequence("Camera:CentralWavelength", has_pan, "0", band_names, true);
        out += sequence("Camera:BandName", has_pan, "PAN", band_names, false);
    }
    out += element("Camera:RigName", product_name);
    out += element("Camera:RigCameraIndex", channel_names.empty() ? "1" : "0");
    out += "<Camera:RigRelatives>0, 0, 0</Camera:RigRelatives>";
    out += element("Camera:FlightUUID", std::to_string(measurement.get_videoNo()));
    out += element("Camera:CaptureUUID", std::to_string(measurement.get_sequenceNo()));
    out += "</rdf:Description>   </rdf:RDF></x:xmpmeta><?xpacket end=\"r\"?>";
    return out;
}

}  // namespace detail

// Sets the tags of the page that is current in tiff. Channel names become ink names when the
// channels are samples of one page, or the page name when each has its own page. Without extended,
// the work ends after the plain tags and no directory is written here.
void writeTiffMetaData(const std::shared_ptr<const data::Measurement>& measurement, TIFF* tiff,
                       const std::string& file_name, const std::vector<std::string>& channel_names,
                       bool channels_as_samples, std::int32_t page_index, bool extended, bool has_pan,
                       const std::vector<std::string>& band_names, double pan_factor)
{
    // Read once, so that the seconds in DateTime and the milliseconds passed on for EXIF describe
    // the same instant.
    const CalendarTime now = calendar_time(std::chrono::system_clock::now());
    const auto product = measurement->getProductData();
    const auto assembly = measurement->getAssemblyData();

    TIFFSetField(tiff, TIFFTAG_DATETIME, now.text.c_str());
    TIFFSetField(tiff, TIFFTAG_MAKE, tiff_make_text);
    TIFFSetField(tiff, TIFFTAG_CAMERASERIALNUMBER, product ? product->serial_number().c_str() : "");
    if (product && !product->display_name().empty()) {
        TIFFSetField(tiff, TIFFTAG_MODEL, product->display_name().c_str());
    }
    // Without assembly data the text keeps its layout with the three parts empty, which is why the
    // fallback ends in four spaces.
    const std::string software = assembly ? "Varnolith " + assembly->architecture() + " " + assembly->platform() + " " +
                                                assembly->version() + " "
                                          : std::string("Varnolith    ");
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, software.c_str());
    TIFFSetField(tiff, TIFFTAG_DOCUMENTNAME, common::splitFilename(file_name, "/\\").c_str());
    if (channels_as_samples && !channel_names.empty()) {
        // InkNames is a single block of names, each closed by a zero byte. The length has to be
        // passed along, as the text would otherwise seem to end after the first name: "450" and
        // "PAN" take 8 bytes.
        std::string inks;
        for (const std::string& name : channel_names) {
            inks += name;
            inks += '\0';
        }
        TIFFSetField(tiff, TIFFTAG_NUMBEROFINKS, static_cast<std::uint16_t>(channel_names.size()));
        TIFFSetField(tiff, TIFFTAG_INKNAMES, static_cast<std::uint16_t>(inks.size()), inks.c_str());
    }
    if (!channels_as_samples && !channel_names.empty()) {
        // The writer passes one name per page; past the list the page gets no name.
        if (page_index >= 0 && static_cast<std::size_t>(page_index) < channel_names.size()) {
            TIFFSetField(tiff, TIFFTAG_PAGENAME, channel_names[static_cast<std::size_t>(page_index)].c_str());
        }
    }
    if (!measurement->getComment().empty()) {
        TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, measurement->getComment().c_str());
    }
    if (!extended) {
        return;
    }
    const std::string packet = detail::xmp_packet(*measurement, channel_names, has_pan, band_names, pan_factor);
    TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(packet.size()), packet.data());
    // Comes last, because it writes the directory to the file and reads it back: the tags set
    // above have to be in it by then.
    write_exif_and_gps(*measurement, tiff, now.milliseconds);
}

}  // namespace halvex::processing
