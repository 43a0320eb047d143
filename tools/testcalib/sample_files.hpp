#pragma once
// The installed samples of the camera lines: a synthetic calibration directory with a raw measurement to process and
// the references its line accepts, so that a user of the package alone can process into every mode it offers.
#include <filesystem>
#include <string>

namespace halvex::tools::synth {
/// Writes the sample of `line` ("delvane", "ketrane" or "soravin") into `directory`: the calibration (init.xml), a
/// raw measurement "scene.qv3" and below "references" each reference the calibration accepts ("dark.qv3",
/// "white.qv3", "spectral_radiance.qv3"), every measurement naming the calibration. The modules must be registered
/// (sdk::register_all_modules). Throws std::invalid_argument for another line; what the load or save throws.
void write_sample(const std::string& line, const std::filesystem::path& directory);
}  // namespace halvex::tools::synth
