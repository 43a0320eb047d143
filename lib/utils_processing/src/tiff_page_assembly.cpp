/*
 * Turns an image and a full-resolution pan, either of which may be null, into calls of
 * exportTiffParser. Element types are known only at run time, so they are recovered in steps:
 * write_tiff finds the image's type, write_tiff_semi the pan's, and write_tiff_full then picks the
 * layout with both as template arguments. A pan without an image is handled in write_tiff itself.
 * Refusals of types and of missing names come before the first file, and the only state is the
 * settings copy, which is read but not changed.
 */
#include "tiff_page_assembly.hpp"

#include <cstdint>
#include <type_traits>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_helper.hpp>
#include <halvex/processing/exif_export.hpp>

namespace halvex::processing {

namespace {

/// The element type of a typed buffer, const kept.
template <typename T>
std::type_identity<T> element_of(const data::GenericData<T>*);
/// Calls `next` with the read-only typed buffer `item` is, or throws `message`.
template <typename F>
void dispatch(const data::IGenericData* item, const char* message, F&& next)
{
    // `next` is instantiated for each of the four types, so whatever it calls must compile for all
    // of them, though one branch runs. A null `item` fails every cast and ends in the throw, which
    // is why the callers test for null first.
    if (const auto* u8 = dynamic_cast<const data::GenericData<const unsigned char>*>(item)) {
        next(u8);
    } else if (const auto* u16 = dynamic_cast<const data::GenericData<const unsigned short>*>(item)) {
        next(u16);
    } else if (const auto* u32 = dynamic_cast<const data::GenericData<const unsigned int>*>(item)) {
        next(u32);
    } else if (const auto* f32 = dynamic_cast<const data::GenericData<const float>*>(item)) {
        next(f32);
    } else {
        throw common::exception_invalid_argument(translate(message), 1);
    }
}

}  // namespace

void TiffPageAssembly::write_tiff(const std::shared_ptr<const data::Measurement>& measurement,
                                  const std::filesystem::path& base, const data::IGenericData* image,
                                  const std::vector<std::string>& names, double pan_factor,
                                  const data::IGenericData* pan) const
{
    // The pan travels on untyped here; write_tiff_semi resolves its type and also accepts null.
    if (image != nullptr) {
        dispatch(image, "Spectral image format not supported.",
                 [&](const auto* typed) { write_tiff_semi(measurement, base, typed, names, pan_factor, pan); });
        return;
    }
    // With neither image nor pan the export ends without a file and without an error.
    if (pan == nullptr) {
        return;
    }
    dispatch(pan, "Panchromatic image format not supported.", [&](const auto* typed_pan) {
        using U = typename decltype(element_of(typed_pan))::type;
        const std::string prefix = base.string();
        switch (format_.get_format()) {
        case TiffFormat::Single:
            // The image type is only a filler: with a null image the function returns after the
            // pan file and reads no pixel through it.
            write_tiff_singlepage<unsigned char>(measurement, base, nullptr, names, pan_factor, typed_pan);
            break;
        case TiffFormat::MultiChannel:
            // Same suffix and arguments as for the pan beside a multi-channel image in
            // write_tiff_full, so the pan file has the same name with or without an image.
            exportTiffParser<U, U>(measurement, prefix, "_full_pan", typed_pan, {}, false, compress(), pan_factor,
                                   nullptr);
            break;
        case TiffFormat::MultiPage:
            // The pan takes the image's place as main content, so the file carries no suffix.
            exportTiffParser<U, U>(measurement, prefix, "", typed_pan, {}, false, compress(), pan_factor, nullptr);
            break;
        default: break;
        }
    });
}

template <typename T>
void TiffPageAssembly::write_tiff_semi(const std::shared_ptr<const data::Measurement>& measurement,
                                       const std::filesystem::path& base, const data::GenericData<T>* image,
                                       const std::vector<std::string>& names, double pan_factor,
                                       const data::IGenericData* pan) const
{
    // Without a pan there is no second type to find; T fills the parameter and the pointer stays
    // null.
    if (pan == nullptr) {
        write_tiff_full<T, T>(measurement, base, image, names, pan_factor, nullptr);
        return;
    }
    dispatch(pan, "Panchromatic image format not supported.", [&](const auto* typed_pan) {
        using U = typename decltype(element_of(typed_pan))::type;
        write_tiff_full<T, U>(measurement, base, image, names, pan_factor, typed_pan);
    });
}

// Reached with each pairing of the four image and four pan types: a 16-bit image with a float pan
// arrives as T = const unsigned short and U = const float. `image` must not be null, since the
// MultiChannel branch reads its channel count at once.
template <typename T, typename U>
void TiffPageAssembly::write_tiff_full(const std::shared_ptr<const data::Measurement>& measurement,
                                       const std::filesystem::path& base, const data::GenericData<T>* image,
                                       const std::vector<std::string>& names, double pan_factor,
                                       const data::GenericData<U>* pan) const
{
    const std::string prefix = base.string();
    switch (format_.get_format()) {
    case TiffFormat::Single: write_tiff_singlepage<T, U>(measurement, base, image, names, pan_factor, pan); break;
    case TiffFormat::MultiChannel:
        // Checked before the pan file, so that a refused image leaves no file behind.
        detail::check_tiff_channel_count(image->getChannels());
        if (pan != nullptr) {
            exportTiffParser<U, U>(measurement, prefix, "_full_pan", pan, {}, false, compress(), pan_factor, nullptr);
        }
        exportTiffParser<T, T>(measurement, prefix, "", image, names, true, compress(), pan_factor, nullptr);
        break;
    case TiffFormat::MultiPage:
        // The one layout that hands image and pan to the same call, hence two different type
        // arguments; the other layouts give the pan a call of its own.
        exportTiffParser<T, U>(measurement, prefix, "", image, names, false, compress(), pan_factor, pan);
        break;
    default: break;
    }
}

/// Layout Single: the pan file, then one file per channel, cut out through one reused channel buffer.
template <typename T, typename U>
void TiffPageAssembly::write_tiff_singlepage(const std::shared_ptr<const data::Measurement>& measurement,
                                             const std::filesystem::path& base, const data::GenericData<T>* image,
                                             const std::vector<std::string>& names, double pan_factor,
                                             const data::GenericData<U>* pan) const
{
    using E = std::remove_const_t<T>;
    const std::string prefix = base.string();
    // names[c] is read for each channel below, so a short list has to be refused, and before the
    // pan file is written. Three channels with two names throw; with four names the last one is
    // ignored.
    if (image != nullptr && names.size() < image->getChannels()) {
        throw common::exception_invalid_argument(to_wmsg("a channel file needs a name for each of the " +
                                                         std::to_string(image->getChannels()) + " channels, not " +
                                                         std::to_string(names.size())),
                                                 1);
    }
    if (pan != nullptr) {
        exportTiffParser<U, U>(measurement, prefix, "_full_pan", pan, {}, false, compress(), pan_factor, nullptr);
    }
    if (image == nullptr) {
        return;
    }
    // E is T without const: the image stays read-only while this buffer is filled. It has the
    // image's rows and columns but a single channel.
    std::shared_ptr<data::GenericData<E>> channel;
    if constexpr (std::is_same_v<E, unsigned char>) {
        channel = computation::GenericDataHelper<unsigned char>::allocation::allocate_slice(image);
    } else {
        data::MemoryFactory::FactoryArgs args;
        args.type = image->getMemoryType();
        channel = data::GenericData<E>::create(image->getRows(), image->getColumns(), 1, args, false,
                                               data::RowColumnChannel);
    }
    const auto* source = static_cast<const E*>(image->memory()->get_const());
    // Rows times columns, without channels: the inner loop advances by pixel and multiplies by the
    // channel count itself.
    const std::uint64_t pixels = image->getRows() * image->getColumns();
    const std::uint64_t channels = image->getChannels();
    for (std::uint64_t c = 0; c < channels; ++c) {
        // Each round overwrites all pixels of the buffer, so nothing of the previous channel
        // remains. The export of one channel must be finished before the next round starts.
        auto* target = static_cast<E*>(channel->memory()->get_mutable());
        for (std::uint64_t p = 0; p < pixels; ++p) {
            // Values are interleaved by pixel: with 3 channels, channel 1 of pixel 2 is source[2 *
            // 3 + 1], the element at index 7.
            target[p] = source[p * channels + c];
        }
        const data::GenericData<E>* out = channel.get();
        // The name serves as file suffix and as the only channel name in the file: prefix "out"
        // and name "red" give "out_red". Names must differ for each channel to keep a file of its
        // own.
        exportTiffParser<E, E>(measurement, prefix + "_", names[c], out, {names[c]}, false, compress(), pan_factor,
                               nullptr);
    }
}

}  // namespace halvex::processing
