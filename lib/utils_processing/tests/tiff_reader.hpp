/*
 * Turns each directory of a TIFF file into a plain struct holding its tags, its decoded pixel
 * bytes and, where present, its EXIF and GPS values. One function walks the chain of directories
 * on a single libtiff handle, and the handle's current directory is the state that all tag reads
 * depend on. Reading EXIF or GPS moves that state, so these come after the page's own tags and
 * strips, and the page is made current again before the walk goes on. Texts and arrays are copied
 * out, because libtiff owns them and releases them with the directory.
 */
#pragma once
// Reads TIFF files back through libtiff, independently of the writer, for the exporter tests.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tiffio.h>

namespace halvex::processing::testing {

// A missing tag leaves its field empty or zero, so it looks the same as an empty value. Whether
// the directory was read at all shows in the optional that holds this struct.
struct ExifValues {
    std::string date_time_original;
    std::string sub_sec_time_original;
    std::string sub_sec_time;
    std::string exif_version;
    std::uint16_t color_space = 0;
    double exposure_time = 0.0;
};

// An `altitude_ref` of -1 means the tag is absent, as the stored byte can't be negative. Each
// angle is three numbers, degrees, minutes and seconds, so 33.5 is 33, 30, 0; an absent angle
// stays empty.
struct GpsValues {
    std::vector<std::uint8_t> version;
    std::string latitude_ref;
    std::vector<double> latitude;
    std::string longitude_ref;
    std::vector<double> longitude;
    int altitude_ref = -1;
    double altitude = -1.0;
    std::string map_datum;
};

struct TiffPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 0;
    std::uint16_t bits = 0;
    std::uint16_t photometric = 0;
    std::uint16_t compression = 0;
    std::uint16_t sample_format = 0;
    std::uint16_t page = 0;
    std::uint16_t pages = 0;
    std::vector<std::uint16_t> extra_samples;
    std::optional<std::string> page_name;
    std::optional<std::string> ink_names;  // with its NUL bytes
    std::uint16_t number_of_inks = 0;
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> serial;
    std::optional<std::string> software;
    std::optional<std::string> document_name;
    std::optional<std::string> description;
    std::optional<std::string> date_time;
    std::optional<std::string> xmp;
    std::optional<ExifValues> exif;
    std::optional<GpsValues> gps;
    std::string pixels;  // decoded strips, in file order
};

namespace detail {
// Keeps an absent tag (nullopt) apart from one that is present but empty, unlike custom_text,
// which returns an empty string for both.
inline std::optional<std::string> text_tag(TIFF* tiff, ttag_t tag)
{
    const char* value = nullptr;
    if (TIFFGetField(tiff, tag, &value) != 1 || value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

inline std::string custom_text(TIFF* tiff, ttag_t tag)
{
    const char* value = nullptr;
    return TIFFGetField(tiff, tag, &value) == 1 && value != nullptr ? std::string(value) : std::string();
}
}  // namespace detail

/// Every page (directory) of `path`; empty when the file cannot be opened.
inline std::vector<TiffPage> read_tiff(const std::filesystem::path& path)
{
    std::vector<TiffPage> pages;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        return pages;
    }
    // TIFFOpen in read mode has already loaded the first directory, so the body runs before the
    // first advance; advancing first would skip page 0.
    do {
        const tdir_t index = TIFFCurrentDirectory(tiff);
        TiffPage page;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
        TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
        TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &page.bits);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.photometric);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &page.compression);
        TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &page.sample_format);
        TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &page.page, &page.pages);
        std::uint16_t extra_count = 0;
        const std::uint16_t* extra = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) == 1) {
            page.extra_samples.assign(extra, extra + extra_count);
        }
        page.page_name = detail::text_tag(tiff, TIFFTAG_PAGENAME);
        const char* inks = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_INKNAMES, &inks) == 1 && inks != nullptr) {
            // The names run up to the last NUL of the tag; count them through the number of samples.
            std::string names;
            const char* at = inks;
            for (std::uint16_t i = 0; i < page.samples; ++i) {
                // libtiff hands back only a pointer, so the end is found by counting. With two
                // samples and the names a and bc, `at` moves by 2 and then by 3, and 5 bytes are
                // kept with both NULs. This relies on the tag holding one name for each sample.
                const std::string name(at);
                names += name;
                names += '\0';
                at += name.size() + 1;
            }
            page.ink_names = names;
        }
        TIFFGetField(tiff, TIFFTAG_NUMBEROFINKS, &page.number_of_inks);
        page.make = detail::text_tag(tiff, TIFFTAG_MAKE);
        page.model = detail::text_tag(tiff, TIFFTAG_MODEL);
        page.serial = detail::text_tag(tiff, TIFFTAG_CAMERASERIALNUMBER);
        page.software = detail::text_tag(tiff, TIFFTAG_SOFTWARE);
        page.document_name = detail::text_tag(tiff, TIFFTAG_DOCUMENTNAME);
        page.description = detail::text_tag(tiff, TIFFTAG_IMAGEDESCRIPTION);
        page.date_time = detail::text_tag(tiff, TIFFTAG_DATETIME);
        std::uint32_t xmp_size = 0;
        const char* xmp = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &xmp_size, &xmp) == 1) {
            // The packet is a counted byte array with no promised NUL at the end, so the size has
            // to be passed along.
            page.xmp = std::string(xmp, xmp_size);
        }
        std::vector<char> strip(static_cast<std::size_t>(TIFFStripSize(tiff)));
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tiff); ++s) {
            // The -1 asks for the whole strip, and the last one may be shorter than the buffer: 5
            // rows of 6 bytes at 2 rows per strip give 12, 12 and 6 bytes. A strip that fails to
            // decode adds nothing, which leaves `pixels` too short.
            const tmsize_t got = TIFFReadEncodedStrip(tiff, s, strip.data(), -1);
            if (got > 0) {
                page.pixels.append(strip.data(), static_cast<std::size_t>(got));
            }
        }
        std::uint64_t exif_offset = 0;
        std::uint64_t gps_offset = 0;
        // Both offsets are fetched before either directory is entered, because once EXIF is
        // current the page's GPS tag can no longer be looked up.
        const bool has_exif = TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exif_offset) == 1;
        const bool has_gps = TIFFGetField(tiff, TIFFTAG_GPSIFD, &gps_offset) == 1;
        if (has_exif && TIFFReadEXIFDirectory(tiff, exif_offset)) {
            ExifValues exif;
            exif.date_time_original = detail::custom_text(tiff, EXIFTAG_DATETIMEORIGINAL);
            exif.sub_sec_time_original = detail::custom_text(tiff, EXIFTAG_SUBSECTIMEORIGINAL);
            exif.sub_sec_time = detail::custom_text(tiff, EXIFTAG_SUBSECTIME);
            const std::uint8_t* version = nullptr;
            if (TIFFGetField(tiff, EXIFTAG_EXIFVERSION, &version) == 1 && version != nullptr) {
                // The version is four characters without a closing NUL, hence the explicit length.
                exif.exif_version.assign(reinterpret_cast<const char*>(version), 4);
            }
            TIFFGetField(tiff, EXIFTAG_COLORSPACE, &exif.color_space);
            float exposure = 0.0F;  // libtiff hands EXIF rationals back as float
            TIFFGetField(tiff, EXIFTAG_EXPOSURETIME, &exposure);
            // Widening the float keeps its rounding, so 0.0125 doesn't come back as exactly the
            // double 0.0125; comparisons need a tolerance.
            exif.exposure_time = exposure;
            page.exif = exif;
        }
        if (has_gps && TIFFReadGPSDirectory(tiff, gps_offset)) {
            GpsValues gps;
            const std::uint8_t* version = nullptr;
            if (TIFFGetField(tiff, GPSTAG_VERSIONID, &version) == 1 && version != nullptr) {
                gps.version.assign(version, version + 4);
            }
            gps.latitude_ref = detail::custom_text(tiff, GPSTAG_LATITUDEREF);
            gps.longitude_ref = detail::custom_text(tiff, GPSTAG_LONGITUDEREF);
            const double* angle = nullptr;
            if (TIFFGetField(tiff, GPSTAG_LATITUDE, &angle) == 1 && angle != nullptr) {
                gps.latitude.assign(angle, angle + 3);
            }
            if (TIFFGetField(tiff, GPSTAG_LONGITUDE, &angle) == 1 && angle != nullptr) {
                gps.longitude.assign(angle, angle + 3);
            }
            // libtiff writes a single byte here, so it goes into a byte variable first; the int
            // keeps its -1 when the tag is absent.
            std::uint8_t altitude_ref = 0;
            if (TIFFGetField(tiff, GPSTAG_ALTITUDEREF, &altitude_ref) == 1) {
                gps.altitude_ref = altitude_ref;
            }
            TIFFGetField(tiff, GPSTAG_ALTITUDE, &gps.altitude);
            gps.map_datum = detail::custom_text(tiff, GPSTAG_MAPDATUM);
            page.gps = gps;
        }
        // TIFFReadDirectory follows the link of the current directory. Left in the EXIF or GPS
        // directory, the loop would lose the chain of pages and could end after the first. The
        // test uses the tag flags, not the read results, so the page is also restored after a
        // failed read.
        if (has_exif || has_gps) {
            TIFFSetDirectory(tiff, index);
        }
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tiff) == 1);
    TIFFClose(tiff);
    return pages;
}

}  // namespace halvex::processing::testing
