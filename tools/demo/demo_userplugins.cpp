/*
 * Loads user plug-in documents, prints their formulas and evaluates a fixed selection of them on a
 * cube read back from disk. The cube file must already be in the output directory, so the section
 * that saves it has to run first. Every record an evaluation returns goes one of two ways: data
 * outputs are printed as text, the others are written as PNG files. A refused evaluation is
 * reported and the next sample still runs, while a document that fails to load ends the section.
 */
#include "demo_userplugins.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/proc_data.hpp>
#include <halvex/tools/process_location.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "demo_files.hpp"

namespace halvex::demo {
namespace demo_userplugins_detail {
namespace {
using Plugin = userplugin::Userplugin<unsigned char>;

// A data output whose calculation is nested `levels` elements deep in all, the root being level 1.
std::string nested(int levels)
{
    std::string open;
    std::string close;
    // The userplugin, configuration and output_data elements take levels 1 to 3 and the innermost
    // value takes the last one, so operators fill level 4 up to `levels` - 1. For 257 that makes
    // 253 operators, at levels 4 to 256, with the innermost value at 257.
    for (int level = 4; level < levels; ++level) {
        // Each operator gets a constant as first operand; the next operator, or the final value,
        // becomes its second.
        open += "<operator type=\"add\"><value>1</value>";
        close = "</operator>" + close;
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<userplugin xmlns=\"" + common::userplugin_namespace_uri() +
           "\">\n<configuration name=\"deep\" plugin_version=\"1.0.0\" required_engine_version=\"3.2.0\">\n"
           "<output_data id=\"deep\">" +
           open + "<value>1</value>" + close + "</output_data>\n</configuration>\n</userplugin>\n";
}

// The values of a data output: all of them when few, else the first ones.
void print_record(std::ostream& out, const userplugin::output_t& record)
{
    const std::uint64_t* size = record.data->size();
    out << "    " << (record.id.empty() ? "(no id)" : record.id) << ": " << size[0] << " x " << size[1] << " x "
        << size[2] << ",";
    // The cast from the untyped pointer is unchecked: it relies on data outputs holding floats, so
    // records of another kind must not come here.
    const auto* values = static_cast<const float*>(record.data->get_const_anonymous());
    // Six values or fewer are printed in full; with 16 values the first six appear, followed by "
    // ...".
    const std::uint64_t shown = std::min<std::uint64_t>(record.data->length(), 6);
    for (std::uint64_t i = 0; i < shown; ++i) {
        out << " " << values[i];
    }
    out << (shown < record.data->length() ? " ..." : "") << "\n";
}

// Writes an image output as `folder`/<sample>_<id>.png and prints its size.
void write_image(std::ostream& out, const std::filesystem::path& folder, const std::filesystem::path& sample,
                 const userplugin::output_t& record)
{
    const auto& image = *record.data;
    // Wraps the record's pixels without copying them. cv::Mat takes only a non-const pointer,
    // hence the const_cast; the pixels are just read, and the record must outlive this header.
    const cv::Mat rgb(static_cast<int>(image.getRows()), static_cast<int>(image.getColumns()), CV_8UC3,
                      const_cast<void*>(image.get_const_anonymous()));
    cv::Mat bgr;
    // OpenCV writes three-channel images as blue, green, red, so without the swap red and blue
    // would trade places in the PNG.
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    std::filesystem::create_directories(folder);
    // Sample and id together keep the outputs of different plug-ins apart: true_colour.xml with an
    // empty id gives "true_colour_image.png".
    const auto file = folder / (sample.stem().string() + "_" + (record.id.empty() ? "image" : record.id) + ".png");
    out << "    " << record.id << ": image " << image.getColumns() << " x " << image.getRows() << " RGB, "
        << (cv::imwrite(file.string(), bgr) ? file.string() : "not written") << "\n";
}

// Evaluates a sample on the cube, prints its data outputs and writes its image outputs into `images`.
void evaluate_sample(std::ostream& out, const std::filesystem::path& path, const data::Cube& cube,
                     const std::filesystem::path& images)
{
    // Built outside the try block, so an error while loading reaches the caller; only errors from
    // evaluating and from handling the records are printed.
    const Plugin plugin(read_file(path));
    out << "  " << path.filename().string() << " on the raw cube:\n";
    try {
        for (const auto& record : plugin.evaluate(&cube)) {
            if (record.kind == userplugin::output_data) {
                print_record(out, record);
            } else {
                write_image(out, images, path, record);
            }
        }
    } catch (const common::exception_base& error) {
        out << "    not evaluated: " << error.pretty() << "\n";
    }
}

// Splits the text at newlines and indents each line that isn't empty. "a\n\nb" gives three lines,
// the middle one blank, and a newline at the very end adds no extra line.
void print_indented(std::ostream& out, const std::string& text)
{
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        // Without a further newline `end` is npos, and substr cuts the oversized length down to
        // the rest of the text.
        const std::string line = text.substr(start, end - start);
        out << (line.empty() ? "" : "      ") << line << "\n";
        start = end == std::string::npos ? text.size() : end + 1;
    }
}
}  // namespace
}  // namespace demo_userplugins_detail

void show_userplugins(const std::filesystem::path& out_dir, std::ostream& out)
{
    using namespace demo_userplugins_detail;
    out << "  engine version: " << Plugin::getEngineVersion() << "\n";
    // The samples shipped with the library, copied beside the demo when it is built.
    const auto directory = tools::process_path() / "userplugins";
    std::vector<std::filesystem::path> samples;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        samples.push_back(entry.path());
    }
    // A directory iterator gives its entries in no specified order; sorting keeps the printout the
    // same from run to run.
    std::sort(samples.begin(), samples.end());
    for (const auto& path : samples) {
        const Plugin plugin(read_file(path));
        out << "  " << path.filename().string() << ": \"" << plugin.name() << "\"; its formula text:\n";
        print_indented(out, plugin.to_string());
    }
    try {
        const Plugin deep(nested(257));
        out << "  the document of 257 levels loaded: unexpected\n";
    } catch (const common::exception_base& error) {
        out << "  a document of 257 levels is refused: " << error.what() << ": " << get_msgid(error.message()) << "\n";
    }

    // The raw cube (unsigned 16 bits, 16 bands from 450 nm) the processing section made from the simulated camera.
    const data::Measurement processed((out_dir / "delvane1_raw.qv3").string(), true);
    const auto& items = processed.getData();
    const auto found = items.find(data::literals::cube_name);
    // A missing name, an empty list and an item of another type all end as a null cube, which the
    // single check below reports.
    const auto* cube_item = found == items.end() || found->second.empty()
                                ? nullptr
                                : dynamic_cast<const data::IProcData*>(found->second.front().get());
    // The cube belongs to an item of `processed`, so that measurement has to stay alive until the
    // last sample has been evaluated.
    const data::Cube* cube = cube_item != nullptr ? cube_item->get_const_cube() : nullptr;
    if (cube == nullptr) {
        out << "  the processed measurement holds no cube\n";
        return;
    }
    for (const char* name :
         {"ndvi.xml", "statistics.xml", "true_colour.xml", "spectral_angle.xml", "fast_rgb_mono.xml"}) {
        evaluate_sample(out, directory / name, *cube, out_dir / "userplugins");
    }
}
}  // namespace halvex::demo
