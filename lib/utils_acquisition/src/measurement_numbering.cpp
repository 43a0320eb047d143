/*
 * Formats measurement names and steps the video and sequence numbers that go into them.
 */
#include "measurement_numbering.hpp"

#include <cstdio>

namespace halvex::acquisition {
namespace {
constexpr std::uint32_t last_sequence_no = 2147483614;
}  // namespace

std::string measurement_name(const std::string& session, std::uint32_t video_no, std::uint32_t sequence_no)
{
    char numbers[32];
    // Two ten-digit numbers, two underscores and the terminator need 23 characters, so the buffer
    // holds any 32-bit pair.
    std::snprintf(numbers, sizeof numbers, "_%03u_%04u", static_cast<unsigned>(video_no),
                  static_cast<unsigned>(sequence_no));
    return session + numbers;
}

void advance_numbers(std::uint32_t& video_no, std::uint32_t& sequence_no)
{
    // Widened to 64 bits so that the addition cannot wrap. The last number itself is still used:
    // video 1, sequence 2147483614 is followed by video 2, sequence 0.
    if (std::uint64_t{sequence_no} + 1 > last_sequence_no) {
        ++video_no;
        sequence_no = 0;
    } else {
        ++sequence_no;
    }
}

}  // namespace halvex::acquisition
