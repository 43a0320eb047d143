/*
 * Expands packed 10-bit and 12-bit pixels into one 16-bit value each. A layout is first chosen
 * from the pixel format and sensor names; unpack_pixels then checks the input size, divides the
 * complete pixel groups among thread pool jobs and finishes any leftover pixels itself. The jobs
 * share the input and output arrays without a lock, which works because each one writes only its
 * own range of groups.
 */
#include <halvex/mods/baumer/sensor_unpacking.hpp>

#include <algorithm>
#include <vector>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/mods/baumer/baumer_thread_pool.hpp>

namespace halvex::mods::baumer {
namespace {

// The smallest run of pixels that starts and ends on a byte boundary, which lets any group be
// unpacked without its neighbours.
struct group_shape {
    std::uint64_t pixels;
    std::uint64_t bytes;
};

group_shape shape_of(packed_layout layout)
{
    // Four 10-bit pixels fill 40 bits, or 5 bytes. The other layouts put 2 pixels in 3 bytes;
    // mono10_msb_first uses just 20 of those 24 bits.
    return layout == packed_layout::mono10_lsb_first ? group_shape{4, 5} : group_shape{2, 3};
}

// The loops read each group's bytes once and write its pixels; groups [first, last).
void unpack_groups(const std::uint8_t* in, std::uint16_t* out, packed_layout layout, std::uint64_t first,
                   std::uint64_t last)
{
    switch (layout) {
    // The middle byte holds the high bits of the first pixel and the low bits of the second: AB CD
    // EF gives 0xDAB and 0xEFC.
    case packed_layout::mono12_lsb_first:
        for (std::uint64_t g = first; g < last; ++g) {
            const std::uint8_t* b = in + 3 * g;
            out[2 * g] = static_cast<std::uint16_t>(b[0] | ((b[1] & 0x0F) << 8));
            out[2 * g + 1] = static_cast<std::uint16_t>((b[1] >> 4) | (b[2] << 4));
        }
        break;
    // Here the middle byte holds the low four bits of both pixels: AB CD EF gives 0xABD and 0xEFC.
    case packed_layout::mono12_msb_first:
        for (std::uint64_t g = first; g < last; ++g) {
            const std::uint8_t* b = in + 3 * g;
            out[2 * g] = static_cast<std::uint16_t>((b[0] << 4) | (b[1] & 0x0F));
            out[2 * g + 1] = static_cast<std::uint16_t>((b[2] << 4) | (b[1] >> 4));
        }
        break;
    // Only bits 0-1 and 4-5 of the middle byte are used: AB CD EF gives 0x2AD and 0x3BC.
    case packed_layout::mono10_msb_first:
        for (std::uint64_t g = first; g < last; ++g) {
            const std::uint8_t* b = in + 3 * g;
            out[2 * g] = static_cast<std::uint16_t>((b[0] << 2) | (b[1] & 0x03));
            out[2 * g + 1] = static_cast<std::uint16_t>((b[2] << 2) | ((b[1] >> 4) & 0x03));
        }
        break;
    case packed_layout::mono10_lsb_first:
        for (std::uint64_t g = first; g < last; ++g) {
            const std::uint8_t* b = in + 5 * g;
            // The bytes are widened before shifting because a shift by 32 is undefined on a 32-bit
            // int. Bytes 01 08 30 00 01 give the pixels 1, 2, 3 and 4.
            const std::uint64_t bits = static_cast<std::uint64_t>(b[0]) | (static_cast<std::uint64_t>(b[1]) << 8) |
                                       (static_cast<std::uint64_t>(b[2]) << 16) |
                                       (static_cast<std::uint64_t>(b[3]) << 24) |
                                       (static_cast<std::uint64_t>(b[4]) << 32);
            std::uint16_t* o = out + 4 * g;
            o[0] = static_cast<std::uint16_t>(bits & 0x3FF);
            o[1] = static_cast<std::uint16_t>((bits >> 10) & 0x3FF);
            o[2] = static_cast<std::uint16_t>((bits >> 20) & 0x3FF);
            o[3] = static_cast<std::uint16_t>((bits >> 30) & 0x3FF);
        }
        break;
    }
}

// The pixels after the last complete group: each from its own bytes where they exist, else 0.
void unpack_tail(const std::uint8_t* in, std::uint64_t size, std::uint16_t* out, packed_layout layout,
                 std::uint64_t first_pixel, std::uint64_t count)
{
    const group_shape shape = shape_of(layout);
    // first_pixel must be a multiple of the group size, so the division is exact: pixel 8 in
    // 4-pixel groups starts at byte 10.
    const std::uint64_t base = first_pixel / shape.pixels * shape.bytes;
    for (std::uint64_t i = first_pixel; i < count; ++i) {
        const std::uint64_t k = i - first_pixel;  // position inside the incomplete group
        std::uint16_t value = 0;
        if (layout == packed_layout::mono10_lsb_first) {
            // Byte holding the pixel's last bit. For k = 1 the pixel covers bits 10 to 19, so it
            // starts in byte 1 with a shift of 2 and ends in byte 2.
            const std::uint64_t last_byte = base + (10 * k + 9) / 8;
            if (last_byte < size) {
                const std::uint64_t first_bit = 10 * k;
                std::uint32_t bits = in[base + first_bit / 8] | (static_cast<std::uint32_t>(in[last_byte]) << 8);
                if (last_byte == base + first_bit / 8) {
                    bits = in[last_byte];
                }
                value = static_cast<std::uint16_t>((bits >> (first_bit % 8)) & 0x3FF);
            }
        } else if (k == 0 && base + 1 < size) {  // only a first pixel can be left over in a 2-pixel group
            std::uint16_t pair[2] = {0, 0};
            // unpack_groups reads three bytes, but the third may lie past the end of the input.
            // The first pixel depends on the first two only, so a zero fills in and pair[1] is
            // discarded.
            const std::uint8_t bytes[3] = {in[base], in[base + 1], 0};
            unpack_groups(bytes, pair, layout, 0, 1);
            value = pair[0];
        }
        out[i] = value;
    }
}

}  // namespace

std::optional<packed_layout> packed_layout_of(const std::string& pixel_format, const std::string& sensor_type)
{
    if (pixel_format == "Mono12p" || pixel_format == "Mono12Packed") {
        // The sensor type matters for the 12-bit formats only. Names are compared exactly,
        // including case.
        return sensor_type == "CMV20000" ? packed_layout::mono12_msb_first : packed_layout::mono12_lsb_first;
    }
    if (pixel_format == "Mono10p") {
        return packed_layout::mono10_lsb_first;
    }
    if (pixel_format == "Mono10Packed") {
        return packed_layout::mono10_msb_first;
    }
    return std::nullopt;
}

std::uint64_t packed_bytes_required(packed_layout layout, std::uint64_t count)
{
    const group_shape shape = shape_of(layout);
    // Counts complete groups only: 5 pixels in 2-pixel groups require 6 bytes. Bytes for the fifth
    // are checked separately in unpack_tail.
    return count / shape.pixels * shape.bytes;
}

void unpack_pixels(const std::uint8_t* packed, std::uint64_t packed_size, packed_layout layout, std::uint16_t* out,
                   std::uint64_t count, int jobs)
{
    const std::uint64_t required = packed_bytes_required(layout, count);
    if (packed_size < required) {
        throw common::exception_invalid_argument("Packed image of " + std::to_string(count) + " pixels holds " +
                                                     std::to_string(packed_size) + " bytes, needs " +
                                                     std::to_string(required),
                                                 1);
    }
    const group_shape shape = shape_of(layout);
    const std::uint64_t groups = count / shape.pixels;
    const auto pool = getBaumerThreadPool();
    // Zero and negative job counts also take this branch, so the unsigned conversion below sees
    // only values of 2 or more.
    if (jobs < 2) {
        common::runSingleOnThreadPool([&] { unpack_groups(packed, out, layout, 0, groups); }, pool, true);
    } else {
        const auto job_count = static_cast<std::uint64_t>(jobs);
        // Rounded up so that no group is left over: 10 groups for 4 jobs give chunks of 3,
        // covering 0-2, 3-5, 6-8 and 9.
        const std::uint64_t chunk = (groups + job_count - 1) / job_count;
        std::vector<std::uint64_t> indices(job_count);
        for (std::uint64_t i = 0; i < job_count; ++i) {
            indices[i] = i;
        }
        common::runOnThreadPool(
            indices,
            [&](std::uint64_t i) {
                // Rounding up can push a late job past the end. With 5 groups and 4 jobs the chunk
                // is 2 and the last job would start at 6; clamped to 5, its range is empty.
                const std::uint64_t first = std::min(i * chunk, groups);
                unpack_groups(packed, out, layout, first, std::min(first + chunk, groups));
            },
            pool, true);
    }
    // Does nothing when count is a multiple of the group size.
    unpack_tail(packed, packed_size, out, layout, groups * shape.pixels, count);
}

}  // namespace halvex::mods::baumer
