#pragma once
// The demo's worker section: the synthetic Delvane sample's simulated camera through a worker with processing, a
// view exporter and a viewer.

#include <filesystem>
#include <ostream>

namespace halvex::demo {
/// Runs the simulated camera of the synthetic Delvane sample (made beside the executable by the build) for three
/// seconds in Internal mode through a worker that processes each measurement, exports its NDVI views into
/// `out_dir`/"worker" and renders its view, and prints the frames per second returned, the drops (gaps in the result
/// ids) and the files written. Throws what the calibration, the context and the components throw,
/// exception_invalid_state when the context does not come up or no result comes back.
void show_worker(const std::filesystem::path& out_dir, std::ostream& out);
}  // namespace halvex::demo
