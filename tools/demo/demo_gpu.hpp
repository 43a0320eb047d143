#pragma once
// The demo's GPU operations section: the GPU operations of the computation library on a synthetic cube.

#include <filesystem>
#include <ostream>

namespace halvex::demo {
/// Makes a synthetic 64 x 48 x 16 float cube in GPU memory and divides it by its band-0 image on the GPU, printing
/// the spectrum of pixel (0, 0) before and after. Throws what the operations throw.
void show_gpu_operations(std::ostream& out);
/// Labels the same cube against the spectrum of pixel (0, 0) on the GPU (spectral angle, threshold 0.9, match
/// regions smaller than 3 x 3 removed) and writes the labels to out_dir/gpu/labels.png. Throws what the operations
/// throw, and exception_file_not_found when the image cannot be written.
void show_gpu_classification(const std::filesystem::path& out_dir, std::ostream& out);
}  // namespace halvex::demo
