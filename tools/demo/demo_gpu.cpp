#include "demo_gpu.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <halvex/cuda/computation/cube_math.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/sdk/module_catalog.hpp>

namespace halvex::demo {
namespace {
constexpr std::uint64_t columns = 64;
constexpr std::uint64_t rows = 48;
constexpr std::uint64_t bands = 16;

using cube_ptr = std::shared_ptr<data::GenericData<float>>;

/// A float buffer in GPU memory (host memory when there is no device) holding `values`, or uninitialised.
cube_ptr gpu_floats(std::uint64_t channels, const std::vector<float>& values)
{
    data::MemoryFactory::FactoryArgs args;
    args.type = data::CudaOptimized;
    auto item = data::GenericData<float>::create(rows, columns, channels, args);
    if (!values.empty()) {
        auto* host = static_cast<float*>(item->memory()->get_mutable());
        std::copy(values.begin(), values.end(), host);
    }
    return item;
}

/// Band b of pixel (x, y) holds 100 + x + 2y + 10b.
std::vector<float> synthetic_cube()
{
    std::vector<float> values(columns * rows * bands);
    for (std::uint64_t y = 0; y < rows; ++y) {
        for (std::uint64_t x = 0; x < columns; ++x) {
            for (std::uint64_t b = 0; b < bands; ++b) {
                values[(y * columns + x) * bands + b] = static_cast<float>(100 + x + 2 * y + 10 * b);
            }
        }
    }
    return values;
}

/// One band of the cube as a one-channel image.
std::vector<float> band_image(const std::vector<float>& cube, std::uint64_t band)
{
    std::vector<float> image(columns * rows);
    for (std::uint64_t p = 0; p < image.size(); ++p) {
        image[p] = cube[p * bands + band];
    }
    return image;
}

void print_pixel(std::ostream& out, const char* label, const data::GenericData<float>& cube)
{
    // The host read waits for the work queued on the cube's stream.
    const auto* values = static_cast<const float*>(cube.memory()->get_const());
    out << "  " << label;
    for (std::uint64_t b = 0; b < bands; ++b) {
        out << ' ' << values[b];
    }
    out << "\n";
}
}  // namespace

void show_gpu_operations(std::ostream& out)
{
    sdk::register_all_modules();
    const std::vector<float> values = synthetic_cube();
    const cube_ptr cube = gpu_floats(bands, values);
    const cube_ptr band0 = gpu_floats(1, band_image(values, 0));
    out << "  cube " << columns << " x " << rows << " x " << bands << " floats in "
        << (cube->getMemoryType() == data::CudaOptimized ? "GPU" : "host") << " memory\n";
    print_pixel(out, "pixel (0, 0) before:", *cube);

    const cube_ptr ratio = gpu_floats(bands, {});
    cuda::computation::compute_math(band0, cube, ratio, cuda::computation::MathType::divide);
    out << "  divided by its band-0 image on the GPU (one image for every band)\n";
    print_pixel(out, "pixel (0, 0) after: ", *ratio);
}
}  // namespace halvex::demo
