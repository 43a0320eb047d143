#include "plugin_validator.hpp"

#include <mutex>
#include <string>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/xml_document.hpp>
#include <halvex/common/xml_validator.hpp>

namespace halvex::userplugin {
namespace {
struct shared_validator {
    shared_validator()
        : validator(
              {{get_embedded_ressource__userplugin_xsd(), get_embedded_ressource__userplugin_xsd_len(), "userplugin"}})
    {
    }

    std::mutex mutex;  // guards validator: a test changes its parser's state
    common::xml_validator validator;
};

shared_validator& validator_instance()
{
    // Destroyed at exit; the grammar is loaded once and reused.
    static shared_validator instance;
    return instance;
}
}  // namespace

bool complies_with_schema(const pugi::xml_node& root)
{
    shared_validator& shared = validator_instance();
    // Printed before the lock is taken: only the test itself needs the validator.
    std::string text;
    try {
        text = common::pugixml::node_to_string(root);
    } catch (...) {
        return false;
    }
    std::scoped_lock lock(shared.mutex);
    return shared.validator.testString(std::move(text));
}
}  // namespace halvex::userplugin
