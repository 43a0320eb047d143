// The end-to-end demonstration that scripts/demo runs: what the library can do so far, one section each.
#include <exception>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/literals_filesystem.hpp>
#include <halvex/common/version.hpp>
#include <halvex/tools/process_location.hpp>

#include "demo_acquisition.hpp"
#include "demo_baumer.hpp"
#include "demo_calibration.hpp"
#include "demo_camera.hpp"
#include "demo_cubalize.hpp"
#include "demo_export.hpp"
#include "demo_gpu.hpp"
#include "demo_ketrane.hpp"
#include "demo_measurement.hpp"
#include "demo_processing.hpp"
#include "demo_settings.hpp"
#include "demo_soravin.hpp"
#include "demo_userplugins.hpp"
#include "demo_vimba.hpp"
#include "demo_worker.hpp"

namespace demo_main_detail {
namespace {
/// What every section gets: the directory for the files it writes and the stream it reports on.
struct demo_context {
    // Kept as given on the command line, so a relative path stays relative to the working
    // directory. Sections that write files get it by reference and append their own subfolders or
    // names.
    std::filesystem::path out_dir;
    // A reference, not an owned stream: whatever it is bound to has to outlive the context. It
    // also makes the struct impossible to assign, so one context is built in main and passed along
    // by reference.
    std::ostream& out;
};

// One row of the section table: the heading printed in brackets and the function that does the
// work. A section reports failure by throwing, since run returns nothing.
struct demo_section {
    const char* title;
    // A plain function pointer, which lets the table be constexpr and take both named functions
    // and lambdas. Only lambdas without captures convert to it, so whatever a section needs has to
    // come in through the context.
    void (*run)(demo_context& context);
};

void show_version(demo_context& context)
{
    namespace version = halvex::common::version;
    context.out << "  version record:    major " << version::major << ", minor " << version::minor << ", patch "
                << version::patch << ", build " << version::build << ", compile year " << version::compileyear << "\n";
    // Quoted, so the closing blank of the description shows.
    context.out << "  build description: \"" << version::build_description() << "\"\n";
}

void show_locations(demo_context& context)
{
    namespace paths = halvex::common::literals_filesystem;
    context.out << "  executable directory:    " << halvex::tools::process_path().string() << "\n";
    context.out << "  configuration directory: " << paths::cfg_dir.string() << "\n";
    context.out << "  settings directory:      " << (paths::user_dir / "settings").string() << "\n";
    // This is the path before any section has added to it, so the files of later sections are
    // found below it.
    context.out << "  output directory:        " << context.out_dir.string() << "\n";
}

/// The route this run takes: the library's own decision, which its log line ("CUDA device(s) found." or "No CUDA
/// device found.") gives too.
void show_route(demo_context& context)
{
    if (halvex::common::cudaUse(false)) {
        context.out << "  GPU route: a CUDA device was found\n";
    } else {
        context.out << "  host route: no CUDA device was found (HALVEX_CUDA_DEVICE_COUNT=1 gives the CPU stand-in of a "
                       "build without a toolkit its emulated device)\n";
    }
}

// The sections run in this order; later work appends its own here.
constexpr demo_section sections[] = {
    {"Version", show_version},
    {"Locations", show_locations},
    {"Route", show_route},
    {"Settings", [](demo_context& context) { halvex::demo::show_settings(context.out); }},
    {"Measurement file", [](demo_context& context) { halvex::demo::show_measurement(context.out_dir, context.out); }},
    {"Calibration", [](demo_context& context) { halvex::demo::show_calibration(context.out); }},
    {"Simulated camera", [](demo_context& context) { halvex::demo::show_camera(context.out_dir, context.out); }},
    {"Export", [](demo_context& context) { halvex::demo::show_export(context.out_dir, context.out); }},
    {"Processing", [](demo_context& context) { halvex::demo::show_processing(context.out_dir, context.out); }},
    {"VN407", [](demo_context& context) { halvex::demo::show_soravin(context.out); }},
    {"KX407", [](demo_context& context) { halvex::demo::show_ketrane(context.out); }},
    {"Live acquisition", [](demo_context& context) { halvex::demo::show_acquisition(context.out_dir, context.out); }},
    {"GPU operations", [](demo_context& context) { halvex::demo::show_gpu_operations(context.out_dir, context.out); }},
    {"User plug-ins", [](demo_context& context) { halvex::demo::show_userplugins(context.out_dir, context.out); }},
    {"Baumer camera (simulated)", [](demo_context& context) { halvex::demo::show_baumer_camera(context.out); }},
    {"Allied Vision camera (simulated)",
     [](demo_context& context) { halvex::demo::show_vimba_camera(context.out_dir, context.out); }},
    {"Cubalize engine", [](demo_context& context) { halvex::demo::show_cubalize(context.out); }},
    {"Worker", [](demo_context& context) { halvex::demo::show_worker(context.out_dir, context.out); }},
};
}  // namespace
}  // namespace demo_main_detail

// Runs the sections in table order and turns their outcome into the exit status. The optional
// first argument is the output directory; further arguments are ignored.
int main(int argc, char** argv)
{
    using namespace demo_main_detail;
    // Without an argument the output goes to the current directory.
    demo_context context{argc > 1 ? argv[1] : ".", std::cout};
    context.out << "Vurex demo\n";
    int failures = 0;
    for (const auto& section : sections) {
        context.out << "\n[" << section.title << "]\n";
        // The try block sits inside the loop, so a section that throws is reported under its own
        // heading and the next one still runs. Output the section printed before the throw stays
        // above the FAILED line.
        try {
            section.run(context);
        } catch (const halvex::common::exception_base& error) {
            // The library's own exceptions are caught first to print their pretty() text. Handlers
            // are tried in order, so a general handler placed above this one would take any
            // library exception that also derives from std::exception.
            context.out << "  FAILED: " << error.pretty() << "\n";
            ++failures;
        } catch (const std::exception& error) {
            context.out << "  FAILED: " << error.what() << "\n";
            ++failures;
        }
    }
    // The count is reduced to pass or fail: one failed section and five failed sections both exit
    // with 1.
    return failures == 0 ? 0 : 1;
}
