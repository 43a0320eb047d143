#include "synth_document.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvex::tools::synth {
std::string document_text(const pugi::xml_document& document)
{
    std::ostringstream out;
    document.save(out, "    ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

void write_init_xml(const std::string& document, const std::filesystem::path& directory)
{
    std::filesystem::create_directories(directory);
    std::ofstream out(directory / "init.xml", std::ios::binary | std::ios::trunc);
    out << document;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + (directory / "init.xml").string());
}
}  // namespace halvex::tools::synth
