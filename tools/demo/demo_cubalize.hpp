#pragma once
// The demo's cubalize engine section: the look-up table of the synthetic Delvane sample, applied on the host.

#include <ostream>

namespace halvex::demo {
/// Reads the records of calibrations/delvane1-synth, builds its look-up table for the factory offsets, applies it to
/// a generated raw frame and prints the table size, the build time and a voxel beside its analytic value. Throws
/// what the records, the builder and the processor throw. Then builds the sample's calibration facade and prints the
/// largest interior difference between its forward and its table cube, and the offsets it generates for 1500 mm.
void show_cubalize(std::ostream& out);
}  // namespace halvex::demo
