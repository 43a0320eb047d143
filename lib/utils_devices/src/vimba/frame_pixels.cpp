/*
 * Turns the raw bytes of a camera frame into a library image. convert_frame() finds the table row
 * for the format code, checks the byte count and then picks a route: a plain copy, a widening of
 * packed pixels to 16 bits, or a Bayer conversion by OpenCV. A packed Bayer frame is widened first
 * and then demosaiced from that intermediate memory. The helpers rely on the size check made
 * before them and do not repeat it.
 */
#include "vimba/frame_pixels.hpp"

#include <cstring>

#include <opencv2/imgproc.hpp>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/mods/baumer/sensor_unpacking.hpp>

namespace halvex::mods::vimba {
namespace {

// The route when Bayer correction is on. Without it, a bayer row ends as a plain copy, or as
// widened pixels if it is packed.
enum class handling {
    copy,
    unpack,
    bayer
};

// The bits are those stored, not those significant: Mono10 is 16 because each pixel fills two
// bytes, while Mono10p is 10. The second byte of a PFNC code gives bits per pixel and must equal
// bits times channels: 0x02300018 has 0x30 = 48 = 16 * 3.
struct format_row {
    std::uint32_t code;
    const char* name;
    handling how;
    unsigned bits;       ///< bits per element in the frame's memory: 8, 10 or 12 (packed) or 16
    unsigned channels;   ///< of the frame's memory
    int bayer_code = 0;  ///< OpenCV conversion of a Bayer mosaic
};

// BayerRG demosaiced with code 48 and BayerBG with 46 as the driver always did: stored images rely on it.
constexpr format_row formats[] = {
    {0x01080001, "Mono8", handling::copy, 8, 1},
    {0x01100003, "Mono10", handling::copy, 16, 1},
    {0x01100005, "Mono12", handling::copy, 16, 1},
    {0x01100025, "Mono14", handling::copy, 16, 1},
    {0x01100007, "Mono16", handling::copy, 16, 1},
    {0x010A0046, "Mono10p", handling::unpack, 10, 1},
    {0x010C0047, "Mono12p", handling::unpack, 12, 1},
    {0x010C0006, "Mono12p", handling::unpack, 12, 1},  // GigE Vision Mono12Packed, read by the Mono12p rule
    {0x01080009, "BayerRG8", handling::bayer, 8, 1, cv::COLOR_BayerRG2BGR},
    {0x0108000B, "BayerBG8", handling::bayer, 8, 1, cv::COLOR_BayerBG2BGR},
    {0x0110000D, "BayerRG10", handling::bayer, 16, 1, cv::COLOR_BayerRG2BGR},
    {0x0110000F, "BayerBG10", handling::bayer, 16, 1, cv::COLOR_BayerBG2BGR},
    {0x01100011, "BayerRG12", handling::bayer, 16, 1, cv::COLOR_BayerRG2BGR},
    {0x01100013, "BayerBG12", handling::bayer, 16, 1, cv::COLOR_BayerBG2BGR},
    {0x010A0058, "BayerRG10p", handling::bayer, 10, 1, cv::COLOR_BayerRG2BGR},
    {0x010A0052, "BayerBG10p", handling::bayer, 10, 1, cv::COLOR_BayerBG2BGR},
    {0x010C0059, "BayerRG12p", handling::bayer, 12, 1, cv::COLOR_BayerRG2BGR},
    {0x010C0053, "BayerBG12p", handling::bayer, 12, 1, cv::COLOR_BayerBG2BGR},
    {0x02180014, "Rgb8", handling::copy, 8, 3},
    {0x02300018, "Rgb10", handling::copy, 16, 3},
    {0x0230001A, "Rgb12", handling::copy, 16, 3},
    {0x0230005E, "Rgb14", handling::copy, 16, 3},
    {0x02300033, "Rgb16", handling::copy, 16, 3},
};

data::MemoryFactory::FactoryArgs image_memory()
{
    data::MemoryFactory::FactoryArgs args;
    args.type = common::cudaUse(false) ? data::CudaOptimized : data::Host;
    return args;
}

// T must have the element size of the format row, 1 or 2 bytes. The product starts in 64 bits
// because 65536 x 65536 pixels would wrap to 0 in 32. A 640 x 480 Mono12 frame gives 640 * 480 * 1
// * 2 = 614400 bytes.
template <class T>
std::shared_ptr<data::IData> copied(const std::uint8_t* bytes, std::uint32_t width, std::uint32_t height,
                                    unsigned channels, bool force_no_fragment)
{
    const std::uint64_t size = std::uint64_t{width} * height * channels * sizeof(T);
    auto memory = data::MemoryFactory::create(size, image_memory());
    std::memcpy(memory->get_mutable(), bytes, size);
    return data::GenericData<T>::create(height, width, channels, std::move(memory), force_no_fragment,
                                        data::RowColumnChannel);
}

/// The 10- or 12-bit pixels of a packed frame, one 16-bit element each (the last group partly where its bytes end).
auto unpacked_memory(const format_row& row, const std::uint8_t* bytes, std::uint64_t filled, std::uint64_t count)
{
    // Anything other than 12 is read as 10 bits, so only rows of 10 or 12 bits may come here.
    const auto layout = row.bits == 12 ? baumer::packed_layout::mono12_lsb_first
                                       : baumer::packed_layout::mono10_lsb_first;
    auto memory = data::MemoryFactory::create(count * sizeof(std::uint16_t), image_memory());
    baumer::unpack_pixels(bytes, filled, layout, static_cast<std::uint16_t*>(memory->get_mutable()), count, 1);
    return memory;
}

template <class T>
std::shared_ptr<data::IData> demosaiced(const void* mosaic, std::uint32_t width, std::uint32_t height, int code,
                                        bool force_no_fragment)
{
    constexpr int in_type = sizeof(T) == 1 ? CV_8UC1 : CV_16UC1;
    constexpr int out_type = sizeof(T) == 1 ? CV_8UC3 : CV_16UC3;
    const int rows = static_cast<int>(height);
    const int cols = static_cast<int>(width);
    auto memory = data::MemoryFactory::create(std::uint64_t{width} * height * 3 * sizeof(T), image_memory());
    // The cast is needed because cv::Mat takes no const pointer; the conversion only reads from
    // this matrix.
    const cv::Mat in(rows, cols, in_type, const_cast<void*>(mosaic));
    // The output matrix wraps the image's own memory. Its size and type must match what cvtColor
    // produces, otherwise OpenCV would allocate a new buffer and the returned image would stay
    // unfilled.
    cv::Mat out(rows, cols, out_type, memory->get_mutable());
    cv::cvtColor(in, out, code);
    return data::GenericData<T>::create(height, width, 3, std::move(memory), force_no_fragment, data::RowColumnChannel);
}

}  // namespace

std::optional<frame_image> convert_frame(std::uint32_t pfnc_code, std::uint32_t width, std::uint32_t height,
                                         const std::uint8_t* bytes, std::uint64_t filled, bool bayer_correction,
                                         bool force_no_fragment)
{
    // The codes in the table are distinct, so at most one row matches.
    const format_row* row = nullptr;
    for (const auto& r : formats) {
        if (r.code == pfnc_code) {
            row = &r;
        }
    }
    if (row == nullptr) {
        return std::nullopt;
    }
    // Rounds the bits up to whole bytes: a 5 x 3 Mono10p frame has 150 bits and needs (150 + 7) /
    // 8 = 19 bytes.
    const std::uint64_t needed = (std::uint64_t{width} * height * row->channels * row->bits + 7) / 8;
    if (filled < needed || bytes == nullptr) {
        throw common::exception_corrupted_data(translate("corrupted data exception"), 1);
    }
    // The depth is that of the resulting elements, so packed 10- and 12-bit formats report 16.
    frame_image result{nullptr, row->name, row->bits == 8 ? 8 : 16};
    if (row->how == handling::copy) {
        result.image = row->bits == 8 ? copied<unsigned char>(bytes, width, height, row->channels, force_no_fragment)
                                      : copied<unsigned short>(bytes, width, height, row->channels, force_no_fragment);
        return result;
    }
    // Takes packed mono, and packed Bayer whose mosaic is wanted as it is. What passes this point
    // is a bayer row.
    const bool packed = row->bits == 10 || row->bits == 12;
    if (packed && (row->how == handling::unpack || !bayer_correction)) {
        result.image = data::GenericData<unsigned short>::create(
            height, width, 1, unpacked_memory(*row, bytes, filled, std::uint64_t{width} * height), force_no_fragment,
            data::RowColumnChannel);
        return result;
    }
    // Bayer: the mosaic is the frame's memory, or its unpacked pixels for the packed formats.
    const void* mosaic_bytes = bytes;
    // Declared outside the if so that the widened pixels outlive the demosaicing, which reads them
    // through mosaic_bytes. The call inside decltype only names the type and is not executed.
    decltype(unpacked_memory(*row, bytes, filled, 0)) mosaic;
    if (packed) {
        mosaic = unpacked_memory(*row, bytes, filled, std::uint64_t{width} * height);
        mosaic_bytes = mosaic->get_mutable();
    }
    // Only 8- and 16-bit mosaics get here, since packed ones without correction have already
    // returned.
    if (!bayer_correction) {
        result.image = row->bits == 8 ? copied<unsigned char>(bytes, width, height, 1, force_no_fragment)
                                      : copied<unsigned short>(bytes, width, height, 1, force_no_fragment);
        return result;
    }
    // Packed rows have 10 or 12 bits and so take the 16-bit branch, which matches the widened
    // mosaic.
    result.image = row->bits == 8
                       ? demosaiced<unsigned char>(mosaic_bytes, width, height, row->bayer_code, force_no_fragment)
                       : demosaiced<unsigned short>(mosaic_bytes, width, height, row->bayer_code, force_no_fragment);
    return result;
}

}  // namespace halvex::mods::vimba
