#pragma once
// ProcessingContext: applies a capture mode to measurements with the references of its slots.

#include <filesystem>
#include <memory>
#include <optional>

#include <halvex/common/export.hpp>

namespace halvex::data {
class SessionFile;
}  // namespace halvex::data

namespace halvex::processing {

/// Processing of measurements in a capture mode. Only the lookup of open session files is offered so far; the
/// construction, the slots and `apply` are still to come.
class HALVEX_EXPORT ProcessingContext {
public:
    /// The session file registered in the process under exactly `path` (the text as given, compared case-sensitive),
    /// live or expired; nothing when the path was never registered. Thread-safe.
    static std::optional<std::weak_ptr<data::SessionFile>> get_session_file_instance(
        const std::filesystem::path& path);

    struct pimpl;
};

}  // namespace halvex::processing
