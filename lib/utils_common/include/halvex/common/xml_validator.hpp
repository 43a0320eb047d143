#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>

namespace halvex::common {
/// Validates XML text against XML Schema grammars held in memory. Schemas are never read from disk,
/// and neither external DTDs nor schemaLocation hints of a tested document are followed. Each problem
/// found is logged at error level; the caller learns only whether the text passed.
/// One thread at a time: a test changes the parser's state.
class HALVEX_EXPORT xml_validator {
public:
    /// One schema in memory. The text is not copied and must outlive the validator's construction.
    struct mem_schema_t {
        const char* text;
        std::size_t length;
        std::string name;
    };

    /// Loads every schema as a grammar. Throws exception_parse_error ("Failed to load XML grammar.")
    /// when one does not load.
    explicit xml_validator(const std::vector<mem_schema_t>& schemas);
    ~xml_validator();
    xml_validator(const xml_validator&) = delete;
    xml_validator& operator=(const xml_validator&) = delete;

    /// True when the text parses and validates without error. Never throws.
    bool testString(std::string text) const;
    /// Prints the node (attributes of the node itself only) and tests that text. Never throws.
    bool testNode(const pugi::xml_node& node) const;
    /// Parses and validates the named file. Never throws.
    bool testPath(std::string file_name);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::common
