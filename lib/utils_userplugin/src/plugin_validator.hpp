#pragma once
#include <pugixml.hpp>

namespace halvex::userplugin {
/// Whether `root`, printed with everything below it, validates against the embedded user plug-in schema. One
/// validator serves the process: built at the first call (a failure to load the schema throws and leaves it
/// unbuilt), it tests one document at a time. Thread-safe.
bool complies_with_schema(const pugi::xml_node& root);
}  // namespace halvex::userplugin
