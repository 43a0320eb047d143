// Loading user plug-ins: the whole load (bounds checks, parse, schema validation, the four trees of nodes) of the
// small example document, of a document of 100 outputs and of each shipped sample, against pugixml parsing the
// same text. Host route: the nodes take host memory. The schema's grammar is loaded once, before the timed runs.
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <halvex_cuda/control.hpp>
#include <pugixml.hpp>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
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
