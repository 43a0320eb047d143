// Loading user plug-ins: the whole load (bounds checks, parse, schema validation, the four trees of nodes) of the
// small example document, of a document of 100 outputs and of each shipped sample, against pugixml parsing the
// same text. Evaluating them on a 410 x 410 x 101 unsigned 16-bit cube in the steady state (the format already
// seen): the NDVI with its mean against a hand-written OpenCV chain, and the median over all bands against a
// per-pixel std::nth_element loop; the first, format-changed evaluation is reported alone. Host route: the nodes
// take host memory. The schema's grammar is loaded once, before the timed runs.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <halvex_cuda/control.hpp>
#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/userplugin/userplugin.hpp>

namespace {
using Plugin = halvex::userplugin::Userplugin<unsigned char>;

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string example_document()
{
    return file_text(VUREX_USERPLUGIN_FIXTURES "/example.xml");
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

// Before anything logs or asks for memory: no debug records, no device.
const bool set_up = [] {
    halvex::set_global_loglevel(halvex::common::level::warning);
    halvex_cuda::set_device_count(0);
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
    load_plugin(state, file_text(VUREX_USERPLUGIN_SAMPLES "/" + name + ".xml"));
}
void BM_sample_baseline(benchmark::State& state, const std::string& name)
{
    parse_only(state, file_text(VUREX_USERPLUGIN_SAMPLES "/" + name + ".xml"));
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
