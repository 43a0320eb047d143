/*
 * Renders a cube with a plug-in whose XML description is embedded in the code, so no plug-in file
 * has to be found. The first call parses the document and keeps the plug-in for the rest of the
 * process; later calls reuse it. Building is guarded by the initialisation of a local static,
 * evaluation by a separate mutex, and an atomic counter records the builds.
 */
#include "fallback_view.hpp"

#include <atomic>
#include <mutex>
#include <string>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/userplugin/userplugin.hpp>

namespace halvex::processing::detail {

namespace {
// Atomic because the counter may be read on one thread while another is building the plug-in.
std::atomic<std::uint64_t> builds{0};

// The median of each pixel's spectrum over the whole sensor range, relative to the cube's largest value, shown in
// gray up to 0.8.
std::string fallback_document()
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<userplugin xmlns=\"" + common::userplugin_namespace_uri() +
           "\">\n"
           "\t<configuration name=\"failback\" citation=\"\" plugin_author=\"Halvex\" plugin_version=\"2.0.1\" "
           "required_engine_version=\"2.3.0\">\n"
           "\t\t<comment>test</comment>\n"
           "\t\t<input id=\"ref_min\" type=\"wavelength\">300</input>\n"
           "\t\t<input id=\"ref_max\" type=\"wavelength\">10000</input>\n"
           "\t\t<gray min=\"0\" max=\"0.8\" colormap=\"gray\">\n"
           "\t\t\t<threshold lowpass=\"true\" defaultto=\"0.8\" threshold=\"0.8\">\n"
           "\t\t\t\t<operator type=\"divide\">\n"
           "\t\t\t\t\t<range ref_min=\"ref_min\" ref_max=\"ref_max\" method=\"median\"/>\n"
           "\t\t\t\t\t<rangemax/>\n"
           "\t\t\t\t</operator>\n"
           "\t\t\t</threshold>\n"
           "\t\t</gray>\n"
           "\t</configuration>\n"
           "</userplugin>\n";
}

const userplugin::Userplugin<unsigned char>& fallback_plugin()
{
    // Never destroyed: its device buffers must not outlive the stream pool at process exit.
    static const auto* plugin = [] {
        ++builds;
        return new userplugin::Userplugin<unsigned char>(fallback_document());
    }();
    return *plugin;
}
}  // namespace

userplugin::output_t fallback_view(const data::Cube& cube)
{
    const auto& plugin = fallback_plugin();
    static std::mutex evaluation_mutex;
    // Held until the function returns, so the output is also taken from the list under the lock.
    std::lock_guard lock(evaluation_mutex);
    auto outputs = plugin.evaluate(&cube);
    // front() on an empty list is undefined, so a plug-in without output becomes an exception.
    if (outputs.empty()) {
        throw common::exception_implementation_error("the built-in view plug-in gave no output", 1);
    }
    return outputs.front();
}

std::uint64_t fallback_plugin_builds()
{
    return builds.load();
}

}  // namespace halvex::processing::detail
