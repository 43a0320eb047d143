/*
 * Writes an image cube, with an optional pan image, as a multi-page TIFF file through libtiff.
 * writeTiffExif opens a replacement file, lends its descriptor to libtiff, lets write_pages fill
 * in the pages and puts the file in place only if every step succeeded. Libtiff reports errors
 * through a callback into a TiffReport, which is consulted after the handle is closed.
 * ChannelPlanes turns the pixel-interleaved cube into the single-channel planes that separate
 * pages need.
 */
#include <halvex/processing/exif_export.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

#include <tiffio.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "replacing_file.hpp"
#include "tiff_metadata.hpp"

namespace halvex::processing {

namespace {

// writeTiffExif takes the channel count as a std::uint8_t, where 256 would wrap to 0.
constexpr std::uint64_t max_channels_per_file = 255;

// Codes 1, 2 and 3 are also TIFF's own values for unsigned, signed and floating-point samples, so
// they pass unchanged; any other code is declared as undefined data.
std::uint16_t tiff_sample_format(std::uint8_t code)
{
    return code == 1 || code == 2 || code == 3 ? code : SAMPLEFORMAT_VOID;
}

// Chosen for each page by its sample size: with compress set, an 8-bit pan page is packed while
// 16-bit channel pages in the same file are not.
std::uint16_t compression_for(std::uint8_t bytes, bool compress)
{
    // LZW gains little on wider samples.
    return bytes == 1 && compress ? COMPRESSION_LZW : COMPRESSION_NONE;
}

void log_write_failure(const std::string& detail, const std::string& file_name)
{
    log_debug(detail);
    log_error(wformat(translate("Failed to write Tiff file '{1}'.")) % to_wstr_replacing(file_name), "vurex_libs");
}

/// Whether libtiff reported an error while one file was written.
struct TiffReport {
    // Set by log_tiff_error and never cleared, so one error anywhere in the file is enough to
    // reject it.
    bool failed = false;
};

std::string formatted(const char* module, const char* format, va_list args)
{
    // vsnprintf cuts longer messages at 511 characters and always terminates the text.
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    return std::string("libtiff: ") + (module != nullptr ? module : "") + ": " + text;
}

// libtiff's messages go to the library's log, not to standard error.
int log_tiff_error(TIFF* /*tif*/, void* user_data, const char* module, const char* format, va_list args)
{
    // user_data is the TiffReport registered with the open options, which keeps errors of files
    // written at the same time apart.
    static_cast<TiffReport*>(user_data)->failed = true;
    log_error(to_wmsg(formatted(module, format, args)), "vurex_libs");
    // A nonzero result tells libtiff that the message is dealt with, so it does not also call its
    // global handler.
    return 1;
}

// Warnings leave the report alone: they do not make the file fail.
int log_tiff_warning(TIFF* /*tif*/, void* /*user_data*/, const char* module, const char* format, va_list args)
{
    log_debug(formatted(module, format, args));
    return 1;
}

/// Closes the handle however the writer leaves, unless closed before.
struct TiffCloser {
    TIFF* tiff;
    void close()
    {
        if (tiff != nullptr) {
            // The pointer is cleared as it is handed over, so the destructor does not close the
            // handle a second time after an explicit close.
            TIFFClose(std::exchange(tiff, nullptr));
        }
    }
    ~TiffCloser() { close(); }
};

// Declared ahead because the definition needs ChannelPlanes, which comes after writeTiffExif.
bool write_pages(const std::shared_ptr<const data::Measurement>& measurement, TIFF* tiff, const std::string& file_name,
                 const void* image, std::uint32_t columns, std::uint32_t rows, std::uint8_t channels,
                 std::uint8_t bytes, std::uint8_t sample_format, const std::vector<std::string>& channel_names,
                 bool channels_as_samples, bool compress, double pan_factor, const void* pan, std::uint32_t pan_columns,
                 std::uint32_t pan_rows, std::uint8_t pan_bytes, std::uint8_t pan_sample_format);

}  // namespace

namespace detail {

// The count arrives as 64 bits so that it can be tested before it is narrowed to the 8 bits that
// writeTiffExif accepts.
void check_tiff_channel_count(std::uint64_t channels)
{
    if (channels > max_channels_per_file) {
        throw common::exception_invalid_argument(
            to_wmsg("a TIFF file holds at most 255 channels, not " + std::to_string(channels)), 1);
    }
}

void throw_tiff_write_failure(const std::string& file_name)
{
    throw common::exception_filesystem(to_wmsg("Failed to write Tiff file '" + file_name + "'."), 1);
}

}  // namespace detail

// Returns false on failure, after logging, and true once the file is in place. The image must hold
// columns * rows * channels samples of the given size, with the channels of a pixel side by side.
// A null pan means no pan page, and the other pan arguments are then not used.
bool writeTiffExif(const std::shared_ptr<const data::Measurement>& measurement, const std::string& file_name,
                   const void* image, std::uint32_t columns, std::uint32_t rows, std::uint8_t channels,
                   std::uint8_t bytes, std::uint8_t sample_format, const std::vector<std::string>& channel_names,
                   bool channels_as_samples, bool compress, double pan_factor, const void* pan,
                   std::uint32_t pan_columns, std::uint32_t pan_rows, std::uint8_t pan_bytes,
                   std::uint8_t pan_sample_format)
{
    // Written beside the target and renamed over it once whole: a link planted at the target's name is replaced,
    // never written through, and a failed write leaves the earlier file.
    std::optional<detail::ReplacingFile> out;
    try {
        out.emplace(file_name);
    } catch (const common::exception_filesystem& error) {
        log_write_failure(error.pretty(), file_name);
        return false;
    }
    // Declared before the closer and so destroyed after it: closing the handle can still raise
    // errors, and the handler writes them here.
    TiffReport report;
    const std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                                   &TIFFOpenOptionsFree);
    // The handlers go in before the file is opened, so that errors of the opening itself are
    // logged as well.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &log_tiff_error, &report);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &log_tiff_warning, nullptr);
    // From here the descriptor belongs to libtiff, and TIFFClose closes it. Only when opening
    // fails does it stay with this function, which then closes it itself.
    const int fd = out->release();
    TiffCloser closer{TIFFFdOpenExt(fd, file_name.c_str(), "w", options.get())};
    if (closer.tiff == nullptr) {
        ::close(fd);
        return false;  // the handler has logged why
    }
    const bool written = write_pages(measurement, closer.tiff, file_name, image, columns, rows, channels, bytes,
                                     sample_format, channel_names, channels_as_samples, compress, pan_factor, pan,
                                     pan_columns, pan_rows, pan_bytes, pan_sample_format);
    closer.close();  // writes the last directory; its failures reach the handler
    // Both tests are needed. write_pages checks the results of its strip and scanline writes but
    // not those of setting tags or writing directories; errors there, and those raised while
    // closing, show up only in the report.
    if (!written || report.failed) {
        return false;
    }
    try {
        // The rename must come after the close, since until then libtiff may still hold back data
        // and the last directory.
        out->commit();
    } catch (const common::exception_filesystem& error) {
        log_write_failure(error.pretty(), file_name);
        return false;
    }
    return true;
}

namespace exif_export_detail {
/// The pages of a pixel-interleaved image, a cache line of channels at a time: each group of channels is gathered
/// into planes in one pass over the image, so the image is read about once for all its pages instead of once per
/// page.
class ChannelPlanes {
public:
    // A group fills 64 bytes of a pixel: 64 channels of 1 byte, 32 of 2, 16 of 4 or 8 of 8. The
    // inner max avoids a division by zero and the outer one keeps the group at one channel or
    // more, which the modulo in write_pages relies on.
    ChannelPlanes(const void* image, std::size_t pixels, unsigned channels, unsigned bytes)
        : group(std::max(1U, 64U / std::max(1U, bytes))), image_(static_cast<const unsigned char*>(image)),
          pixels_(pixels), channels_(channels), bytes_(bytes)
    {
    }

    /// Gathers the planes of channels first .. first + group - 1 (those that exist).
    void gather(unsigned first)
    {
        first_ = first;
        // The last group may be short: with 100 channels of 1 byte, gather(64) takes 36. first
        // must be below the channel count, or the unsigned subtraction wraps.
        const unsigned count = std::min(group, channels_ - first);
        // A group takes at most 64 bytes per pixel for the sample sizes of the switch, however
        // many channels the image has. A shorter last group reuses the same allocation.
        planes_.resize(pixels_ * count * bytes_);
        // Only the size matters, as samples are moved and never interpreted: a float travels as a
        // std::uint32_t. Sizes without a matching integer type are copied sample by sample in the
        // default branch.
        switch (bytes_) {
        case 1: gather_as<std::uint8_t>(count); break;
        case 2: gather_as<std::uint16_t>(count); break;
        case 4: gather_as<std::uint32_t>(count); break;
        case 8: gather_as<std::uint64_t>(count); break;
        default:
            for (std::size_t p = 0; p < pixels_; ++p)
                for (unsigned c = 0; c < count; ++c)
                    std::memcpy(planes_.data() + (c * pixels_ + p) * bytes_,
                                image_ + (p * channels_ + first + c) * bytes_, bytes_);
            break;
        }
    }

    /// The plane of channel k, which the last gather covered.
    const unsigned char* plane(unsigned k) const { return planes_.data() + (k - first_) * pixels_ * bytes_; }

    const unsigned group;  ///< channels gathered at once: one cache line of a pixel's channels

private:
    template <typename Element>
    void gather_as(unsigned count)
    {
        auto* out = reinterpret_cast<Element*>(planes_.data());
        for (std::size_t p = 0; p < pixels_; ++p) {
            // 64 is the largest possible group, reached with 1-byte samples. The memcpy lets the
            // image start at any address, aligned for Element or not.
            Element values[64];
            std::memcpy(values, image_ + (p * channels_ + first_) * sizeof(Element), count * sizeof(Element));
            // Pixel order becomes plane order. With 4 pixels of 3 channels, channel 2 of pixel 1
            // is read from sample 1 * 3 + 2 = 5 and stored at 2 * 4 + 1 = 9.
            for (unsigned c = 0; c < count; ++c)
                out[c * pixels_ + p] = values[c];
        }
    }

    // Not owned: the image must outlive this object.
    const unsigned char* image_;
    std::size_t pixels_;
    unsigned channels_;
    unsigned bytes_;
    // First channel of the planes now held; plane() counts from it.
    unsigned first_ = 0;
    std::vector<unsigned char> planes_;
};
}  // namespace exif_export_detail

namespace {

// Writes the pan image as page 0 if there is one, then either a single page with all channels as
// samples or one page per channel. False means the file is not whole and must not be put in place.
bool write_pages(const std::shared_ptr<const data::Measurement>& measurement, TIFF* tiff, const std::string& file_name,
                 const void* image, std::uint32_t columns, std::uint32_t rows, std::uint8_t channels,
                 std::uint8_t bytes, std::uint8_t sample_format, const std::vector<std::string>& channel_names,
                 bool channels_as_samples, bool compress, double pan_factor, const void* pan, std::uint32_t pan_columns,
                 std::uint32_t pan_rows, std::uint8_t pan_bytes, std::uint8_t pan_sample_format)
{
    const bool has_pan = pan != nullptr;
    const unsigned channel_pages = channels_as_samples ? 1U : channels;
    // 25 channels and a pan image make 26 pages, or 2 when the channels are stored as samples. The
    // sum is at most 256, which is why it needs more than 8 bits.
    const auto page_count = static_cast<std::uint16_t>(channel_pages + (has_pan ? 1U : 0U));

    if (has_pan) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, pan_columns);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, pan_rows);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, std::uint16_t{0}, page_count);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1});
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8U * pan_bytes));
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression_for(pan_bytes, compress));
        TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, tiff_sample_format(pan_sample_format));
        writeTiffMetaData(measurement, tiff, file_name, {"pan_full"}, false, 0, true, true, channel_names, pan_factor);
        // The cast on the first factor makes the whole product run in tmsize_t, so large images do
        // not overflow 32 bits.
        const tmsize_t size = static_cast<tmsize_t>(pan_rows) * pan_bytes * pan_columns;
        const tmsize_t written = TIFFWriteEncodedStrip(tiff, 0, const_cast<void*>(pan), size);
        if (written != size) {
            log_write_failure("failed to write tiff (pan): " + std::to_string(size) +
                                  "bytes, actually wrote: " + std::to_string(written),
                              file_name);
            return false;
        }
        // Ends the pan page. The next page starts with fresh tags, which is why the loop below
        // sets all of them again.
        TIFFWriteDirectory(tiff);
    }

    bool complete = true;
    // Nothing is allocated for planes until the first gather, so the samples layout pays nothing
    // for this object.
    exif_export_detail::ChannelPlanes planes(image, static_cast<std::size_t>(columns) * rows, channels, bytes);
    std::vector<unsigned char> row(static_cast<std::size_t>(columns) * bytes, 0);
    for (unsigned k = 0; k < channel_pages; ++k) {
        const tdir_t directories = TIFFNumberOfDirectories(tiff);
        if (directories > 1) {
            TIFFSetDirectory(tiff, directories);
        }
        const std::uint16_t samples = channels_as_samples ? channels : 1;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, columns);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rows);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(k + (has_pan ? 1U : 0U)), page_count);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8U * bytes));
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // RGB needs three colour samples, so one or two channels, and the separate pages, are
        // declared as grey.
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     channels_as_samples && channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression_for(bytes, compress));
        TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, tiff_sample_format(sample_format));
        // TIFF wants every sample beyond those of the photometric type declared: 2 channels are
        // grey plus 1 extra, 5 channels are RGB plus 2. One or three channels leave none over.
        if (channels_as_samples && (channels == 2 || channels > 3)) {
            const std::vector<std::uint16_t> extra(channels == 2 ? 1U : channels - 3U, EXTRASAMPLE_UNSPECIFIED);
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()), extra.data());
        }
        // The seventh argument is true for at most one page of the file: the pan page when there
        // is one, otherwise the last channel page.
        writeTiffMetaData(measurement, tiff, file_name, channel_names, channels_as_samples,
                          static_cast<std::int32_t>(k), !has_pan && k + 1 == channel_pages, has_pan, channel_names,
                          pan_factor);

        if (channels_as_samples) {
            const tmsize_t size = static_cast<tmsize_t>(rows) * bytes * columns * channels;
            const tmsize_t written = TIFFWriteEncodedStrip(tiff, 0, const_cast<void*>(image), size);
            if (written != size) {
                // The page is completed when the file is closed; the file is not whole.
                log_write_failure("failed to write tiff: " + std::to_string(size) +
                                      "bytes, actually wrote: " + std::to_string(written),
                                  file_name);
                complete = false;
            }
            // No directory is written here: this is the only channel page, and closing the handle
            // completes it.
            continue;
        }
        // k starts at 0 and rises by one, so the planes held always include channel k. With 40
        // channels of 2 bytes, gathering happens at k = 0 for 32 channels and at k = 32 for the
        // other 8.
        if (k % planes.group == 0)
            planes.gather(k);
        const std::size_t row_bytes = static_cast<std::size_t>(columns) * bytes;
        const unsigned char* plane = planes.plane(k);
        for (std::uint32_t r = 0; r < rows; ++r) {
            // libtiff may encode a scanline in place, so it gets a copy.
            std::memcpy(row.data(), plane + r * row_bytes, row_bytes);
            const int result = TIFFWriteScanline(tiff, row.data(), r, 0);
            if (result != 1) {
                log_debug("failed to write scanline : " + std::to_string(result));
                log_error(wformat(translate("Failed to write Tiff file '{1}' at page number {2}.")) %
                              to_wstr_replacing(file_name) % k,
                          "vurex_libs");
                // Stops at the first bad line, unlike the strip case above; the caller closes the
                // handle and does not commit the file.
                return false;
            }
        }
        // Completes this channel's page, so that the tags set in the next round belong to a new
        // one.
        TIFFWriteDirectory(tiff);
    }
    return complete;
}

}  // namespace

}  // namespace halvex::processing
