#pragma once
// The demo's GPU operations section: the GPU operations of the computation library on a synthetic cube.

#include <ostream>

namespace halvex::demo {
/// Makes a synthetic 64 x 48 x 16 float cube in GPU memory and divides it by its band-0 image on the GPU, printing
/// the spectrum of pixel (0, 0) before and after. Throws what the operations throw.
void show_gpu_operations(std::ostream& out);
}  // namespace halvex::demo
