#include "demo_userplugins.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/tools/process_location.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "demo_files.hpp"

namespace halvex::demo {
namespace {
using Plugin = userplugin::Userplugin<unsigned char>;

// A data output whose calculation is nested `levels` elements deep in all, the root being level 1.
std::string nested(int levels)
{
    std::string open;
    std::string close;
    for (int level = 4; level < levels; ++level) {
        open += "<operator type=\"add\"><value>1</value>";
        close = "</operator>" + close;
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<userplugin xmlns=\"" + common::userplugin_namespace_uri() +
           "\">\n<configuration name=\"deep\" plugin_version=\"1.0.0\" required_engine_version=\"3.2.0\">\n"
           "<output_data id=\"deep\">" +
           open + "<value>1</value>" + close + "</output_data>\n</configuration>\n</userplugin>\n";
}

void print_indented(std::ostream& out, const std::string& text)
{
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        out << (line.empty() ? "" : "      ") << line << "\n";
        start = end == std::string::npos ? text.size() : end + 1;
    }
}
}  // namespace

void show_userplugins(std::ostream& out)
{
    out << "  engine version: " << Plugin::getEngineVersion() << "\n";
    // The samples shipped with the library, copied beside the demo when it is built.
    const auto directory = tools::process_path() / "userplugins";
    std::vector<std::filesystem::path> samples;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        samples.push_back(entry.path());
    }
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
}
}  // namespace halvex::demo
