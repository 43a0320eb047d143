#include "demo_userplugins.hpp"

#include <string>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/userplugin/userplugin.hpp>

namespace halvex::demo {
namespace {
std::string document(const std::string& name, const std::string& outputs)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<userplugin xmlns=\"" + common::userplugin_namespace_uri() +
           "\">\n<configuration name=\"" + name + "\" plugin_version=\"1.0.0\" required_engine_version=\"3.2.0\">\n" +
           outputs + "</configuration>\n</userplugin>\n";
}

// A data output whose calculation is nested `levels` elements deep in all, the root being level 1.
std::string nested(int levels)
{
    std::string open;
    std::string close;
    for (int level = 4; level < levels; ++level) {
        open += "<operator type=\"add\"><value>1</value>";
        close = "</operator>" + close;
    }
    return document("deep", "<output_data id=\"deep\">" + open + "<value>1</value>" + close + "</output_data>\n");
}
}  // namespace

void show_userplugins(std::ostream& out)
{
    using Plugin = userplugin::Userplugin<unsigned char>;
    out << "  engine version: " << Plugin::getEngineVersion() << "\n";
    const Plugin example(document("example", "<output_data id=\"x\"><value>2</value></output_data>\n"
                                             "<output_image id=\"view\"><gray><cube/></gray></output_image>\n"));
    out << "  loaded \"" << example.name() << "\"; its formula text:\n";
    const std::string text = example.to_string();
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        out << "    " << text.substr(start, end - start) << "\n";
        start = end == std::string::npos ? text.size() : end + 1;
    }
    try {
        const Plugin deep(nested(257));
        out << "  the document of 257 levels loaded: unexpected\n";
    } catch (const common::exception_base& error) {
        out << "  a document of 257 levels is refused: " << error.what() << ": " << get_msgid(error.message()) << "\n";
    }
}
}  // namespace halvex::demo
