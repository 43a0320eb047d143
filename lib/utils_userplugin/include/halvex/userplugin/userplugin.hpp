#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/data/types/foreign_delete.hpp>
#include <halvex/userplugin/output.hpp>

namespace halvex::userplugin {
/// The largest user plug-in document accepted, in bytes.
inline constexpr std::size_t max_document_bytes = std::size_t{1} << 20;
/// The deepest element level of an accepted document, the root element being level 1.
inline constexpr std::size_t max_document_depth = 256;

/// A loaded user plug-in; D is the element type of its display images (only unsigned char exists).
template <typename D>
class Userplugin;

/// A user plug-in loaded from the text of its XML document: validated against the embedded schema, its
/// required engine version checked, its algorithm trees built. Immutable after construction; any thread may read
/// it. Plug-in documents are outside input: a document never runs code, names no file and fetches nothing.
template <>
class HALVEX_EXPORT Userplugin<unsigned char> : public data::ForeignDelete {
public:
    /// Loads the plug-in. Throws, and nothing of it survives, when the text
    ///  - exceeds `max_document_bytes`: exception_invalid_argument "User plug-in document exceeds {1} bytes.";
    ///  - is not well-formed XML or is empty: exception_invalid_argument "Could not load user plug-in.";
    ///  - declares a document type: exception_invalid_argument "User plug-in documents may not declare a document
    ///    type.";
    ///  - nests elements deeper than `max_document_depth`: exception_parse_error "User plug-in nests elements
    ///    deeper than {1} levels.";
    ///  - breaks the schema: exception_parse_error "User plug-in does not comply with schema definition.";
    ///  - gives a required engine version without three parts: exception_parse_error "User plug-in has malformed
    ///    XML.";
    ///  - requires a newer engine: exception_incompatible_version "version incompatible", after one or two error
    ///    lines;
    ///  - holds an element the engine cannot build: exception_xml_error with that element's message.
    /// Logs the formula text at debug when it succeeds.
    explicit Userplugin(const std::string& document);
    ~Userplugin() override;
    Userplugin(const Userplugin&) = delete;
    Userplugin& operator=(const Userplugin&) = delete;

    /// The plug-in's formula text: evaluate blocks, then outputs, one line each.
    std::string to_string() const;
    /// Evaluates the plug-in on `cube`: one record per output that gave a value, data outputs first, each holding a
    /// host copy of its value. The cube's read-only data of unsigned 8 bits (values times 16), 16 or 32 bits or
    /// float is converted to float first. Throws exception_unspecified "Cannot operate with empty cube." for a null
    /// cube and "Failed to use user plug-in. Unsupported cube format." for a cube without data, with writable data
    /// or data of another element type; the nodes' exceptions pass through and no list is returned. GPU failures
    /// are not exceptions: the CPU computes instead, after a log line. One thread at a time per plug-in object.
    return_t evaluate(const data::Cube* cube) const;
    /// The `name` attribute of the document's `configuration` element.
    const std::string& name() const noexcept;

    /// The version of the plug-in engine: "3.2.0".
    static std::string getEngineVersion();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::userplugin
