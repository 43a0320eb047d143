#include "demo_gpu.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/accumulate.hpp>
#include <halvex/cuda/computation/colormap.hpp>
#include <halvex/cuda/computation/convert_to.hpp>
#include <halvex/cuda/computation/correlation.hpp>
#include <halvex/cuda/computation/count.hpp>
#include <halvex/cuda/computation/cube_math.hpp>
#include <halvex/cuda/computation/extract_channel.hpp>
#include <halvex/cuda/computation/normalize.hpp>
#include <halvex/cuda/computation/range.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/sdk/module_catalog.hpp>

namespace halvex::demo {
namespace demo_gpu_detail {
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

void write_png(const std::filesystem::path& file, const cv::Mat& image)
{
    std::filesystem::create_directories(file.parent_path());
    if (!cv::imwrite(file.string(), image)) {
        throw common::exception_filesystem("Cannot write " + file.string() + ".", 1);
    }
}

/// The 8-bit preview of one band as the camera module makes it on the GPU: the band cut out, scaled so that its
/// mean lands at 127.5 and clipped at 255, then converted to 8 bits.
void write_preview(const cube_ptr& cube, std::uint64_t band, const std::filesystem::path& file, std::ostream& out)
{
    const auto channel = cuda::computation::extractChannel(cube->freeze(), static_cast<unsigned int>(band), false);
    cuda::computation::normalizeInPlaceScaled(channel, 127.5f, -1.0f, 255.0f);
    const auto preview = cuda::computation::convertTo<unsigned char>(channel, 1.0f);
    // The matrix view reads the host copy, which waits for the preview's stream.
    write_png(file, preview->to_mat_const());
    const auto* first = static_cast<const unsigned char*>(preview->get_const_anonymous());
    out << "  band " << band << " as an 8-bit preview on the GPU: " << file.string() << " (" << preview->getColumns()
        << " x " << preview->getRows() << "), pixel (0, 0) = " << +first[0]
        << ", last pixel = " << +first[preview->length() - 1] << "\n";
}

std::string colour_text(const unsigned char* rgb)
{
    return "(" + std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) + ")";
}

/// A gradient from 0 at the first pixel to 1 at the last through each colour map on the GPU, written as
/// gpu/<map>.png.
void write_colour_maps(const std::filesystem::path& out_dir, std::ostream& out)
{
    std::vector<float> gradient(columns * rows);
    for (std::uint64_t y = 0; y < rows; ++y) {
        for (std::uint64_t x = 0; x < columns; ++x) {
            gradient[y * columns + x] = static_cast<float>(x + y) / static_cast<float>(columns + rows - 2);
        }
    }
    const cube_ptr image = gpu_floats(1, gradient);
    data::MemoryFactory::FactoryArgs args;
    args.type = data::CudaOptimized;
    out << "  a " << columns << " x " << rows << " gradient from 0 to 1 through each colour map on the GPU:\n";
    for (const auto& [name, type] : cuda::computation::c_colormapNames) {
        const auto rgb = data::GenericData<unsigned char>::create(rows, columns, 3, args);
        cuda::computation::apply_colormap(image, rgb, 0.0f, 1.0f, type);
        // PNG files take blue first; the matrix view waits for the map's stream.
        const cv::Mat colours = rgb->to_mat_const();
        cv::Mat bgr(colours.size(), colours.type());
        const int swap[] = {0, 2, 1, 1, 2, 0};
        cv::mixChannels(&colours, 1, &bgr, 1, swap, 3);
        const auto file = out_dir / "gpu" / (name + ".png");
        write_png(file, bgr);
        const auto* first = static_cast<const unsigned char*>(rgb->get_const_anonymous());
        out << "    " << name << ": " << file.string() << ", first pixel " << colour_text(first) << ", last pixel "
            << colour_text(first + 3 * (columns * rows - 1)) << "\n";
    }
}

/// The cube labelled against the spectrum of its pixel (0, 0) on the GPU (spectral angle, threshold 0.9, match
/// regions that cannot hold 3 x 3 pixels removed), written as 255 for a match and 0 otherwise.
void write_labels(const cube_ptr& cube, const std::vector<float>& values, const std::filesystem::path& file,
                  std::ostream& out)
{
    const std::vector<float> reference(values.begin(), values.begin() + bands);
    data::MemoryFactory::FactoryArgs args;
    args.type = data::CudaOptimized;
    const auto labels = data::GenericData<unsigned char>::create(rows, columns, 1, args);
    cuda::computation::compute_correlation(cube, labels, reference, cuda::computation::CorrelationType::SpectralAngle,
                                           255.0f, 0.0f, 0.9f, 0, bands - 1, 3);
    const auto matches = data::GenericData<unsigned int>::create(1, 1, 1, args);
    cuda::computation::apply_count(labels, matches, 255.0f);
    // The matrix view reads the host copy, which waits for the labelling and the clean-up.
    const cv::Mat image = labels->to_mat_const();
    write_png(file, image);
    out << "  labelled against pixel (0, 0) on the GPU (spectral angle, threshold 0.9, regions below 3 x 3 removed): "
        << cv::countNonZero(image) << " of " << columns * rows << " pixels match, " << file.string() << "\n";
    out << "  matching label pixels counted on the GPU: "
        << *static_cast<const unsigned int*>(matches->memory()->get_const()) << "\n";
}

/// The whole cube reduced to one value on the GPU by each method.
void print_reductions(const cube_ptr& cube, std::ostream& out)
{
    data::MemoryFactory::FactoryArgs args;
    args.type = data::CudaOptimized;
    out << "  the whole cube on the GPU:";
    for (const auto& [name, type] : {std::pair{"sum", cuda::computation::AccumulateType::sum},
                                     std::pair{"mean", cuda::computation::AccumulateType::mean},
                                     std::pair{"median", cuda::computation::AccumulateType::median}}) {
        const auto result = data::GenericData<double>::create(1, 1, 1, args);
        cuda::computation::compute_accumulate(cube, result, type);
        // The host read waits for the work queued on the result's stream.
        out << ' ' << name << ' ' << *static_cast<const double*>(result->memory()->get_const());
    }
    out << "\n";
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

/// The average and the median over bands 4 to 11, computed for every pixel on the GPU, at pixel (0, 0).
void print_band_statistics(std::ostream& out, const cube_ptr& cube)
{
    std::vector<std::uint32_t> window(8);
    std::iota(window.begin(), window.end(), 4u);
    const struct {
        const char* name;
        cuda::computation::RangeType type;
    } statistics[] = {{"average", cuda::computation::RangeType::average},
                      {"median", cuda::computation::RangeType::median}};
    for (const auto& statistic : statistics) {
        const cube_ptr image = gpu_floats(1, {});
        cuda::computation::compute_range(cube, image, window, std::nullopt, statistic.type);
        // The host read waits for the image's stream.
        out << "  " << statistic.name << " of bands 4 to 11 at pixel (0, 0), computed per pixel on the GPU: "
            << static_cast<const float*>(image->memory()->get_const())[0] << "\n";
    }
}
}  // namespace
}  // namespace demo_gpu_detail

void show_gpu_operations(const std::filesystem::path& out_dir, std::ostream& out)
{
    if (!common::cudaUse(false)) {
        out << "  not shown on the host route: the GPU operations need a CUDA device\n";
        return;
    }
    sdk::register_all_modules();
    const std::vector<float> values = demo_gpu_detail::synthetic_cube();
    const demo_gpu_detail::cube_ptr cube = demo_gpu_detail::gpu_floats(demo_gpu_detail::bands, values);
    const demo_gpu_detail::cube_ptr band0 = demo_gpu_detail::gpu_floats(1, demo_gpu_detail::band_image(values, 0));
    out << "  cube " << demo_gpu_detail::columns << " x " << demo_gpu_detail::rows << " x " << demo_gpu_detail::bands
        << " floats in " << (cube->getMemoryType() == data::CudaOptimized ? "GPU" : "host") << " memory\n";
    demo_gpu_detail::print_pixel(out, "pixel (0, 0) before:", *cube);
    demo_gpu_detail::print_reductions(cube, out);
    demo_gpu_detail::print_band_statistics(out, cube);

    const demo_gpu_detail::cube_ptr ratio = demo_gpu_detail::gpu_floats(demo_gpu_detail::bands, {});
    cuda::computation::compute_math(band0, cube, ratio, cuda::computation::MathType::divide);
    out << "  divided by its band-0 image on the GPU (one image for every band)\n";
    demo_gpu_detail::print_pixel(out, "pixel (0, 0) after: ", *ratio);

    demo_gpu_detail::write_preview(cube, 8, out_dir / "gpu" / "preview.png", out);
    demo_gpu_detail::write_colour_maps(out_dir, out);
    demo_gpu_detail::write_labels(cube, values, out_dir / "gpu" / "labels.png", out);
}
}  // namespace halvex::demo
