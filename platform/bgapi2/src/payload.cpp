// The stand-in cameras' pixel pattern and the memory layouts of the pixel formats.
#include <bgapi2_sim.hpp>

#include <stdexcept>

namespace bgapi2_sim {

std::uint16_t pixel_value(std::uint64_t frame_id, std::uint64_t index, unsigned bits)
{
    const std::uint64_t mask = bits >= 16 ? 0xFFFF : (1u << bits) - 1;
    return static_cast<std::uint16_t>((index * 7 + frame_id * 13 + (index >> 5)) & mask);
}

namespace {
// Bit-continuous little-endian packing of `bits`-bit pixels (PFNC "p" formats).
std::vector<std::uint8_t> pack_lsb(const std::vector<std::uint16_t>& pixels, unsigned bits)
{
    std::vector<std::uint8_t> out((pixels.size() * bits + 7) / 8, 0);
    std::uint64_t bit = 0;
    for (const auto pixel : pixels) {
        for (unsigned b = 0; b < bits; ++b, ++bit) {
            if ((pixel >> b) & 1u) {
                out[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
            }
        }
    }
    return out;
}

// GigE packing: 3 bytes per 2 pixels, the high bits of each pixel in a byte of its own, the low bits of both in the
// middle byte (first pixel's in the low nibble). A last odd pixel takes two bytes.
std::vector<std::uint8_t> pack_gige(const std::vector<std::uint16_t>& pixels, unsigned bits)
{
    const unsigned low = bits - 8;
    const unsigned low_mask = (1u << low) - 1;
    std::vector<std::uint8_t> out((pixels.size() * 3 + 1) / 2, 0);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::size_t group = (i / 2) * 3;
        const unsigned p = pixels[i];
        if (i % 2 == 0) {
            out[group] = static_cast<std::uint8_t>(p >> low);
            out[group + 1] |= static_cast<std::uint8_t>(p & low_mask);
        } else {
            out[group + 2] = static_cast<std::uint8_t>(p >> low);
            out[group + 1] |= static_cast<std::uint8_t>((p & low_mask) << 4);
        }
    }
    return out;
}
}  // namespace

std::vector<std::uint8_t> encode_pixels(const std::vector<std::uint16_t>& pixels, const std::string& pixel_format)
{
    if (pixel_format == "Mono8") {
        return std::vector<std::uint8_t>(pixels.begin(), pixels.end());
    }
    if (pixel_format == "Mono10" || pixel_format == "Mono12" || pixel_format == "Mono14" || pixel_format == "Mono16") {
        std::vector<std::uint8_t> out(pixels.size() * 2);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            out[2 * i] = static_cast<std::uint8_t>(pixels[i] & 0xFF);
            out[2 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
        }
        return out;
    }
    if (pixel_format == "Mono10p") {
        return pack_lsb(pixels, 10);
    }
    if (pixel_format == "Mono12p") {
        return pack_lsb(pixels, 12);
    }
    if (pixel_format == "Mono10Packed") {
        return pack_gige(pixels, 10);
    }
    if (pixel_format == "Mono12Packed") {
        return pack_gige(pixels, 12);
    }
    throw std::invalid_argument("no layout for pixel format " + pixel_format);
}

}  // namespace bgapi2_sim
