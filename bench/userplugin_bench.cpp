// Loading user plug-ins: the whole load (bounds checks, parse, schema validation, the four trees of nodes) of the
// small example document, of a document of 100 outputs and of each shipped sample, against pugixml parsing the
// same text. Evaluating them on a 410 x 410 x 101 unsigned 16-bit cube in the steady state (the format already
// seen): the NDVI with its mean against a hand-written OpenCV chain, and the median over all bands against a
// per-pixel std::nth_element loop; the first, format-changed evaluation is reported alone. The evaluation takes the
// route the engine chooses for itself: on the GPU route its values live in CUDA memory, and the program then runs
// again on the host route, where they live in host memory. The schema's grammar is loaded once, before the timed runs.
// The view nodes' CPU work on 410 x 410 pixels: the spectral angle over 101 bands against a plain loop, the jet map
// of a float image against OpenCV's jet map of its 8-bit conversion, the RGB merge against cv::merge and a
// saturating conversion.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <pugixml.hpp>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/test/build_paths.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "channel_merge.hpp"
#include "colormap_formulas.hpp"
#include "spectral_correlation.hpp"

namespace {
using Plugin = halvex::userplugin::Userplugin<unsigned char>;

std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string example_document()
{
    return file_text(halvex::test::userplugin_fixtures() / "example.xml");
}

// The evaluation cube: 410 x 410 pixels of 101 bands from 400 nm in 6 nm steps, values varying by pixel and band.
constexpr int cube_side = 410;
constexpr int cube_bands = 101;

std::shared_ptr<const halvex::data::Cube> evaluation_cube()
{
    auto buffer = halvex::data::GenericData<unsigned short>::create(cube_side, cube_side, cube_bands,
                                                                    halvex::data::MemoryFactory::FactoryArgs{});
    auto* values = static_cast<unsigned short*>(buffer->memory()->get_mutable());
    for (std::uint64_t i = 0; i < buffer->length(); ++i) {
        values[i] = static_cast<unsigned short>(1000 + (i * 2654435761U) % 3000);
    }
    auto wavelengths = std::make_shared<std::vector<std::uint32_t>>();
    for (int band = 0; band < cube_bands; ++band) {
        wavelengths->push_back(static_cast<std::uint32_t>(400 + 6 * band));
    }
    return std::make_shared<const halvex::data::Cube>(buffer->freeze(), std::move(wavelengths), 0);
}

std::string evaluation_document(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<userplugin xmlns=\"" +
           halvex::common::userplugin_namespace_uri() +
           "\"><configuration name=\"bench\" plugin_version=\"1.0\" required_engine_version=\"3.2.0\">" + body +
           "</configuration></userplugin>\n";
}

// The NDVI of the sample as data, with its mean.
const std::string ndvi_body =
    R"(<input id="nir" type="wavelength">850</input><input id="red" type="wavelength">660</input>
    <evaluate id="nir_b"><variable ref="nir"/></evaluate><evaluate id="red_b"><variable ref="red"/></evaluate>
    <evaluate id="ndvi"><operator type="divide">
        <operator type="subtract"><variable ref="nir_b"/><variable ref="red_b"/></operator>
        <operator type="add"><variable ref="nir_b"/><variable ref="red_b"/></operator></operator></evaluate>
    <output_data id="ndvi_values"><variable ref="ndvi"/></output_data>
    <output_data id="ndvi_mean"><accumulate method="average"><variable ref="ndvi"/></accumulate></output_data>)";

// The median over every band, as the built-in fallback plug-in takes it.
const std::string median_body = R"(<input id="ref_min" type="wavelength">300</input>
    <input id="ref_max" type="wavelength">10000</input>
    <output_data id="median"><range ref_min="ref_min" ref_max="ref_max" method="median"/></output_data>)";

void steady_evaluation(benchmark::State& state, const std::string& body)
{
    const auto cube = evaluation_cube();
    const Plugin plugin(evaluation_document(body));
    (void)plugin.evaluate(cube.get());  // the format change
    for (auto _ : state) {
        auto records = plugin.evaluate(cube.get());
        benchmark::DoNotOptimize(records.data());
    }
}

void BM_ndvi_halvex(benchmark::State& state)
{
    steady_evaluation(state, ndvi_body);
}

// The bands nearest 850 and 660 nm (bands 75 and 43), as float, through OpenCV.
void BM_ndvi_baseline(benchmark::State& state)
{
    const auto cube = evaluation_cube();
    const cv::Mat source(cube_side, cube_side, CV_16UC(cube_bands),
                         const_cast<void*>(cube->data()->get_const_anonymous()));
    for (auto _ : state) {
        cv::Mat nir16;
        cv::Mat red16;
        cv::extractChannel(source, nir16, 75);
        cv::extractChannel(source, red16, 43);
        cv::Mat nir;
        cv::Mat red;
        nir16.convertTo(nir, CV_32F);
        red16.convertTo(red, CV_32F);
        cv::Mat difference;
        cv::Mat total;
        cv::Mat ndvi;
        cv::subtract(nir, red, difference);
        cv::add(nir, red, total);
        cv::divide(difference, total, ndvi);
        benchmark::DoNotOptimize(cv::mean(ndvi)[0]);
    }
}

void BM_median_halvex(benchmark::State& state)
{
    steady_evaluation(state, median_body);
}

void BM_median_baseline(benchmark::State& state)
{
    const auto cube = evaluation_cube();
    const auto* values = static_cast<const unsigned short*>(cube->data()->get_const_anonymous());
    std::vector<float> out(static_cast<std::size_t>(cube_side) * cube_side);
    std::vector<float> spectrum(cube_bands);
    for (auto _ : state) {
        for (std::size_t p = 0; p < out.size(); ++p) {
            std::copy_n(values + p * cube_bands, cube_bands, spectrum.begin());
            std::nth_element(spectrum.begin(), spectrum.begin() + cube_bands / 2, spectrum.end());
            out[p] = spectrum[cube_bands / 2];
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// A new plug-in per run: its first evaluation resolves bands and makes every buffer.
void BM_ndvi_first_evaluation(benchmark::State& state)
{
    const auto cube = evaluation_cube();
    const std::string document = evaluation_document(ndvi_body);
    for (auto _ : state) {
        state.PauseTiming();
        auto plugin = std::make_unique<Plugin>(document);
        state.ResumeTiming();
        auto records = plugin->evaluate(cube.get());
        benchmark::DoNotOptimize(records.data());
        state.PauseTiming();
        plugin.reset();
        state.ResumeTiming();
    }
}

// 50 data outputs over the constant and cube nodes and 50 gray images over the seven colour maps.
std::string hundred_outputs_document()
{
    static const char* const calculations[] = {"<value>0.25</value>", "<Eu/>", "<rangemax/>", "<Ref100/>", "<cube/>"};
    static const char* const colormaps[] = {"gray", "gray_inverted", "hot", "red_yellow", "jet", "hsv", "ndvi"};
    std::string body = "<input id=\"map\" type=\"colormap\" min=\"0\" max=\"300\">jet</input>";
    for (int i = 0; i < 50; ++i) {
        body += "<output_data id=\"d" + std::to_string(i) + "\">" + calculations[i % 5] + "</output_data>";
    }
    for (int i = 0; i < 50; ++i) {
        const std::string colormap = i % 8 == 7
                                         ? "ref_colormap=\"map\""
                                         : std::string("colormap=\"") + colormaps[i % 8] + "\" min=\"0\" max=\"1\"";
        body += "<output_image id=\"i" + std::to_string(i) + "\"><gray " + colormap + ">" + calculations[i % 5] +
                "</gray></output_image>";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<userplugin xmlns=\"" +
           halvex::common::userplugin_namespace_uri() +
           "\"><configuration name=\"hundred\" plugin_version=\"1.0\" required_engine_version=\"3.2.0\">" + body +
           "</configuration></userplugin>\n";
}

// Before anything logs or asks for memory: no debug records; CUDA memory for the GPU route, as the library's init
// provides it.
const bool set_up = [] {
    halvex::set_global_loglevel(halvex::common::level::warning);
    halvex::cuda::data::register_cuda_memory_provider();
    Plugin warm(example_document());  // loads the grammar
    return true;
}();

void load_plugin(benchmark::State& state, const std::string& document)
{
    for (auto _ : state) {
        Plugin plugin(document);
        benchmark::DoNotOptimize(plugin.name().data());
    }
}

void parse_only(benchmark::State& state, const std::string& document)
{
    for (auto _ : state) {
        pugi::xml_document parsed;
        benchmark::DoNotOptimize(parsed.load_string(document.c_str()));
    }
}

void BM_example_halvex(benchmark::State& state)
{
    load_plugin(state, example_document());
}
void BM_example_baseline(benchmark::State& state)
{
    parse_only(state, example_document());
}
void BM_hundred_outputs_halvex(benchmark::State& state)
{
    load_plugin(state, hundred_outputs_document());
}
void BM_hundred_outputs_baseline(benchmark::State& state)
{
    parse_only(state, hundred_outputs_document());
}
void BM_sample_halvex(benchmark::State& state, const std::string& name)
{
    load_plugin(state, file_text(halvex::test::userplugin_samples() / (name + ".xml")));
}
void BM_sample_baseline(benchmark::State& state, const std::string& name)
{
    parse_only(state, file_text(halvex::test::userplugin_samples() / (name + ".xml")));
}

[[maybe_unused]] const bool samples_registered = [] {
    for (const std::string name : {"ndvi", "true_colour", "fast_rgb_mono", "spectral_angle", "statistics"}) {
        benchmark::RegisterBenchmark(("load_" + name + "/halvex").c_str(), BM_sample_halvex, name)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("load_" + name + "/baseline").c_str(), BM_sample_baseline, name)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();
}  // namespace

BENCHMARK(BM_example_halvex)->Name("load_example/halvex")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_example_baseline)->Name("load_example/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hundred_outputs_halvex)->Name("load_100_outputs/halvex")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hundred_outputs_baseline)->Name("load_100_outputs/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ndvi_halvex)->Name("evaluate_ndvi/halvex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ndvi_baseline)->Name("evaluate_ndvi/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_median_halvex)->Name("evaluate_range_median/halvex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_median_baseline)->Name("evaluate_range_median/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ndvi_first_evaluation)->Name("evaluate_ndvi_first")->Unit(benchmark::kMillisecond);

namespace {
// The view nodes' CPU work.
constexpr std::size_t view_pixels = static_cast<std::size_t>(cube_side) * cube_side;

// Float spectra of 101 bands, a reference and a window over all of them.
struct angle_fixture {
    std::vector<float> spectra = std::vector<float>(view_pixels * cube_bands);
    std::vector<float> reference = std::vector<float>(cube_bands);
    std::vector<float> labels = std::vector<float>(view_pixels);
    angle_fixture()
    {
        for (std::size_t i = 0; i < spectra.size(); ++i) {
            spectra[i] = static_cast<float>(1000 + (i * 2654435761U) % 3000);
        }
        for (int b = 0; b < cube_bands; ++b) {
            reference[b] = static_cast<float>(1000 + 20 * b);
        }
    }
};

void BM_spectral_angle_halvex(benchmark::State& state)
{
    angle_fixture f;
    const halvex::userplugin::correlation_window window{0, cube_bands - 1, cube_bands, 1.0F, 0.0F, 0.9F};
    for (auto _ : state) {
        halvex::userplugin::spectral_angle_labels(f.spectra.data(), view_pixels, f.reference.data(), window,
                                                  f.labels.data());
        benchmark::DoNotOptimize(f.labels.data());
    }
}

// The angle of each spectrum to the reference from one pass of products, against the same limit.
void BM_spectral_angle_baseline(benchmark::State& state)
{
    angle_fixture f;
    float reference_norm = 0.0F;
    for (float r : f.reference) {
        reference_norm += r * r;
    }
    reference_norm = std::sqrt(reference_norm);
    for (auto _ : state) {
        for (std::size_t p = 0; p < view_pixels; ++p) {
            const float* x = f.spectra.data() + p * cube_bands;
            float dot = 0.0F;
            float norm = 0.0F;
            for (int b = 0; b < cube_bands; ++b) {
                dot += f.reference[b] * x[b];
                norm += x[b] * x[b];
            }
            f.labels[p] = std::acos(dot / (std::sqrt(norm) * reference_norm)) <= 0.1F ? 1.0F : 0.0F;
        }
        benchmark::DoNotOptimize(f.labels.data());
    }
}

// A float image over 0 ... 300.
std::vector<float> view_image()
{
    std::vector<float> image(view_pixels);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<float>((i * 2654435761U) % 30000) / 100.0F;
    }
    return image;
}

void BM_jet_halvex(benchmark::State& state)
{
    const auto image = view_image();
    std::vector<unsigned char> rgb(3 * view_pixels);
    for (auto _ : state) {
        halvex::userplugin::colormap_image(halvex::cuda::computation::ColorMapType::jet, image.data(), rgb.data(),
                                           view_pixels, 0.0F, 300.0F, false, 0.0F);
        benchmark::DoNotOptimize(rgb.data());
    }
}

void BM_jet_baseline(benchmark::State& state)
{
    auto image = view_image();
    const cv::Mat values(cube_side, cube_side, CV_32F, image.data());
    for (auto _ : state) {
        cv::Mat bytes;
        cv::Mat rgb;
        values.convertTo(bytes, CV_8U, 255.0 / 300.0);
        cv::applyColorMap(bytes, rgb, cv::COLORMAP_JET);
        benchmark::DoNotOptimize(rgb.data);
    }
}

// Three float channels over -30 ... 300: some below, some above the byte range.
std::array<std::shared_ptr<halvex::data::GenericData<float>>, 3> view_channels()
{
    std::array<std::shared_ptr<halvex::data::GenericData<float>>, 3> channels;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        channels[c] = halvex::data::GenericData<float>::create(cube_side, cube_side, 1,
                                                               halvex::data::MemoryFactory::FactoryArgs{});
        auto* values = static_cast<float*>(channels[c]->memory()->get_mutable());
        for (std::size_t i = 0; i < view_pixels; ++i) {
            values[i] = static_cast<float>(((i + c) * 2654435761U) % 33000) / 100.0F - 30.0F;
        }
    }
    return channels;
}

void BM_rgb_merge_halvex(benchmark::State& state)
{
    const auto channels = view_channels();
    const auto rgb = halvex::data::GenericData<unsigned char>::create(cube_side, cube_side, 3,
                                                                      halvex::data::MemoryFactory::FactoryArgs{});
    for (auto _ : state) {
        halvex::userplugin::merge_channels_on_cpu(channels, *rgb);
        benchmark::DoNotOptimize(rgb->memory()->get_const());
    }
}

void BM_rgb_merge_baseline(benchmark::State& state)
{
    const auto channels = view_channels();
    std::vector<cv::Mat> planes;
    for (const auto& channel : channels) {
        planes.push_back(channel->to_mat_const());
    }
    for (auto _ : state) {
        cv::Mat merged;
        cv::Mat rgb;
        cv::merge(planes, merged);
        merged.convertTo(rgb, CV_8UC3);
        benchmark::DoNotOptimize(rgb.data);
    }
}
}  // namespace

BENCHMARK(BM_spectral_angle_halvex)->Name("spectral_angle_cpu/halvex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spectral_angle_baseline)->Name("spectral_angle_cpu/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jet_halvex)->Name("jet_cpu/halvex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jet_baseline)->Name("jet_cpu/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rgb_merge_halvex)->Name("rgb_merge_cpu/halvex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rgb_merge_baseline)->Name("rgb_merge_cpu/baseline")->Unit(benchmark::kMillisecond);
