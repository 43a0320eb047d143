#pragma once
// What the synthetic calibrations of every camera line share: the document's text and its file.
#include <filesystem>
#include <string>

#include <pugixml.hpp>

namespace halvex::tools::synth {
/// The document as UTF-8 text, indented by four blanks.
std::string document_text(const pugi::xml_document& document);
/// Writes `document` as `directory`/init.xml (the directory is created when missing). Throws std::runtime_error
/// when it cannot be written.
void write_init_xml(const std::string& document, const std::filesystem::path& directory);
}  // namespace halvex::tools::synth
