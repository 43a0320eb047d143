// The GenICam PFNC codes of the formats the stand-in's cameras send, and their memory sizes.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <vmbcpp_sim.hpp>

namespace vmbcpp_sim {
namespace {

struct format_row {
    const char* name;
    std::uint32_t code;
    unsigned bits;  ///< bits per pixel in memory
};

// The bits are storage, not sample depth: Mono10 takes 16 per pixel, Mono10p takes 10. A format
// missing here makes both lookups below throw.
constexpr format_row formats[] = {
    {"Mono8", 0x01080001, 8},       {"Mono10", 0x01100003, 16},       {"Mono12", 0x01100005, 16},
    {"Mono14", 0x01100025, 16},     {"Mono16", 0x01100007, 16},       {"Mono10p", 0x010A0046, 10},
    {"Mono12p", 0x010C0047, 12},    {"Mono12Packed", 0x010C0006, 12}, {"BayerRG8", 0x01080009, 8},
    {"BayerBG8", 0x0108000B, 8},    {"BayerRG10", 0x0110000D, 16},    {"BayerBG10", 0x0110000F, 16},
    {"BayerRG12", 0x01100011, 16},  {"BayerBG12", 0x01100013, 16},    {"BayerRG10p", 0x010A0058, 10},
    {"BayerBG10p", 0x010A0052, 10}, {"BayerRG12p", 0x010C0059, 12},   {"BayerBG12p", 0x010C0053, 12},
    {"RGB8", 0x02180014, 24},       {"RGB10", 0x02300018, 48},        {"RGB12", 0x0230001A, 48},
    {"RGB14", 0x0230005E, 48},      {"RGB16", 0x02300033, 48},
};

// Names are compared exactly, including case.
const format_row& row(const std::string& name)
{
    for (const auto& r : formats) {
        if (name == r.name) {
            return r;
        }
    }
    throw std::invalid_argument("vmbcpp_sim: unknown pixel format " + name);
}

}  // namespace

std::uint32_t pixel_format_code(const std::string& name)
{
    return row(name).code;
}

std::size_t image_bytes(const std::string& pixel_format, std::uint32_t width, std::uint32_t height)
{
    // Widened before multiplying, so large frames do not overflow 32 bits.
    const std::size_t bits = std::size_t{width} * height * row(pixel_format).bits;
    // Rounds the whole image up to full bytes, with no padding per row. A 5 x 3 Mono10p image has
    // 150 bits and takes 19 bytes; in Mono10 it has 240 bits and takes 30.
    return (bits + 7) / 8;
}

}  // namespace vmbcpp_sim
