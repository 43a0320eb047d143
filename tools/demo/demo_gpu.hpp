#pragma once
// The demo's GPU operations section: the GPU operations of the computation library on a synthetic cube.

#include <filesystem>
#include <ostream>

namespace halvex::demo {
/// Makes a synthetic 64 x 48 x 16 float cube in GPU memory and divides it by its band-0 image on the GPU, printing
/// the spectrum of pixel (0, 0) before and after; then makes the 8-bit preview of band 8 on the GPU as the camera
/// module does and writes it as gpu/preview.png under `out_dir`, and a gradient through each colour map as
/// gpu/<map>.png, and labels the cube against pixel (0, 0)'s spectrum (threshold 0.9, regions below 3 x 3 removed)
/// into gpu/labels.png, with the sum, mean and median of the cube and the count of matching label pixels made on the
/// GPU. Throws what the operations throw, and exception_filesystem when an image cannot be written.
void show_gpu_operations(const std::filesystem::path& out_dir, std::ostream& out);
}  // namespace halvex::demo
