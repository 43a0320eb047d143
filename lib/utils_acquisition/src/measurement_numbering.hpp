#pragma once
// The names and numbers of measurements, the same for the live and the session replay context.
#include <cstdint>
#include <string>

namespace halvex::acquisition {

/// "<session>_<video:3>_<sequence:4>", numbers zero-padded to at least that many digits: Auto_001_0002.
std::string measurement_name(const std::string& session, std::uint32_t video_no, std::uint32_t sequence_no);

/// The numbers of the next frame of a video: the next sequence number, or, past the last one, a new video.
void advance_numbers(std::uint32_t& video_no, std::uint32_t& sequence_no);

}  // namespace halvex::acquisition
