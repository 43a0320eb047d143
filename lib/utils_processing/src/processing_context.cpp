#include <halvex/processing/processing_context.hpp>

#include "session_file_registry.hpp"

namespace halvex::processing {

std::optional<std::weak_ptr<data::SessionFile>> ProcessingContext::get_session_file_instance(
    const std::filesystem::path& path)
{
    return detail::session_file_registry::get_instance().find(path);
}

}  // namespace halvex::processing
