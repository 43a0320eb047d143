#include "demo_gpu.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/computation/correlation.hpp>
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

/// A one-channel image of bytes in GPU memory (host memory when there is no device), uninitialised.
std::shared_ptr<data::GenericData<std::uint8_t>> gpu_bytes()
{
    data::MemoryFactory::FactoryArgs args;
    args.type = data::CudaOptimized;
    return data::GenericData<std::uint8_t>::create(rows, columns, 1, args);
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

void show_gpu_classification(const std::filesystem::path& out_dir, std::ostream& out)
{
    sdk::register_all_modules();
    const std::vector<float> values = synthetic_cube();
    const cube_ptr cube = gpu_floats(bands, values);
    const std::vector<float> reference(values.begin(), values.begin() + bands);  // pixel (0, 0)
    const auto labels = gpu_bytes();
    cuda::computation::compute_correlation(cube, labels, reference, cuda::computation::CorrelationType::SpectralAngle,
                                           255.0f, 0.0f, 0.9f, 0, bands - 1, 3);
    // The host read waits for the labelling and the clean-up queued on the labels' stream.
    auto* bytes = static_cast<std::uint8_t*>(labels->memory()->get_mutable());
    const cv::Mat image(static_cast<int>(rows), static_cast<int>(columns), CV_8U, bytes);
    const std::filesystem::path path = out_dir / "gpu" / "labels.png";
    std::filesystem::create_directories(path.parent_path());
    if (!cv::imwrite(path.string(), image)) {
        throw common::exception_file_not_found(to_wmsg("Cannot write " + path.string() + "."), 1);
    }
    const auto matches = static_cast<std::size_t>(cv::countNonZero(image));
    out << "  labelled against pixel (0, 0) on the GPU (spectral angle, threshold 0.9, regions below 3 x 3 removed): "
        << matches << " of " << columns * rows << " pixels match\n";
    out << "  labels written to " << path.string() << "\n";
}
}  // namespace halvex::demo
