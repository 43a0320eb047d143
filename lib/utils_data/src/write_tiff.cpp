/*
 * Writes one pixel buffer as a single-strip TIFF, uncompressed or LZW-compressed. `writeTiff`
 * opens the file with handlers of its own that collect messages in a local `TiffErrors`, sets the
 * tags, writes the strip and closes the file. If a step after opening failed, `fail` then removes
 * the file and throws with the first libtiff message.
 */
#include <halvex/data/types/write_tiff.hpp>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <tiffio.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::data {
namespace {

// The first libtiff error of one file, kept for the exception text instead of going to stderr.
struct TiffErrors {
    std::string first;
};

// libtiff calls this with the pointer registered along with the handler. Later errors are often
// consequences of the first, so only that one is kept, cut to 511 characters; returning 1 keeps
// libtiff from also calling its process-wide handler.
int collect_error(TIFF* /*tif*/, void* user_data, const char* module, const char* format, va_list args)
{
    auto* errors = static_cast<TiffErrors*>(user_data);
    if (errors->first.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, args);
        errors->first = std::string(module != nullptr ? module : "libtiff") + ": " + text;
    }
    return 1;
}

int ignore_warning(TIFF* /*tif*/, void* /*user_data*/, const char* /*module*/, const char* /*format*/, va_list /*args*/)
{
    return 1;
}

[[noreturn]] void fail(const std::string& path, const TiffErrors& errors)
{
    std::error_code ignored;
    // Only a regular file is removed, so a device given as path stays. The `error_code` overloads
    // keep a failed clean-up from replacing the exception thrown below.
    if (std::filesystem::is_regular_file(path, ignored)) {
        std::filesystem::remove(path, ignored);  // a short file must not pass for a side file
    }
    std::string text = "Failed to write tiff file. " + path;
    if (!errors.first.empty()) {
        text += ": " + errors.first;
    }
    throw common::exception_filesystem(text, 1);
}

}  // namespace

void writeTiff(const std::string& path, const void* data, std::uint32_t width, std::uint32_t height,
               std::uint16_t samples, std::uint16_t bytes_per_sample, std::uint16_t sample_format, bool compress)
{
    TiffErrors errors;
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             &TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &collect_error, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &ignore_warning, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "w", options.get());
    if (tif == nullptr) {
        throw common::exception_filesystem("Failed to write tiff file. " + path + ": " +
                                               (errors.first.empty() ? "cannot be created" : errors.first),
                                           1);
    }

    // Samples beyond these must be declared as extra: 5 samples are 3 colour and 2 extra, 2 are 1
    // grey and 1 extra, 3 have none.
    const std::uint16_t colour_samples = samples > 2 ? 3 : 1;
    const std::uint16_t format = (sample_format >= 1 && sample_format <= 3) ? sample_format : SAMPLEFORMAT_VOID;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) == 1 &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) == 1 &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8 * bytes_per_sample)) == 1 &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples > 2 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) == 1 &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, compress ? COMPRESSION_LZW : COMPRESSION_NONE) == 1 &&
              TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == 1 &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format) == 1 &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height) == 1;
    if (ok && samples > colour_samples) {
        const std::vector<std::uint16_t> extra(samples - colour_samples, EXTRASAMPLE_UNSPECIFIED);
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()), extra.data()) == 1;
    }

    // Widened before multiplying: 70,000 x 70,000 would already overflow 32 bits.
    const tmsize_t expected = static_cast<tmsize_t>(width) * height * samples * bytes_per_sample;
    // Stays -1 when a tag was refused, so the log speaks only of short writes.
    tmsize_t written = -1;
    if (ok) {
        written = TIFFWriteEncodedStrip(tif, 0, const_cast<void*>(data), expected);
        // `TIFFFlush` reports errors in the remaining output, which `TIFFClose` cannot, as it
        // returns nothing.
        ok = written == expected && TIFFFlush(tif) == 1;
    }
    // Must come before `fail`, which removes the file; `errors` must still be alive, since closing
    // can report to it.
    TIFFClose(tif);
    if (!ok) {
        if (written >= 0 && written != expected) {
            log_debug("failed to write tiff: " + std::to_string(expected) +
                      "bytes, actually wrote: " + std::to_string(written));
        }
        fail(path, errors);
    }
}

}  // namespace halvex::data
