#include "tree_nesting.hpp"

#include <algorithm>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/userplugin/userplugin.hpp>

namespace halvex::userplugin {
namespace {
void reach(build_state& state, std::size_t level)
{
    if (level > max_document_depth) {
        throw common::exception_xml_error(
            to_wmsg(get_msgid(wformat(translate("User plug-in nests calculations deeper than {1} levels.")) %
                              max_document_depth)),
            1);
    }
    state.deepest = std::max(state.deepest, level);
}
}  // namespace

nesting_level::nesting_level(build_state& state) : state_(state)
{
    reach(state_, state_.depth + 1);
    ++state_.depth;
}

nesting_level::~nesting_level()
{
    --state_.depth;
}

void reach_below(build_state& state, std::size_t levels)
{
    reach(state, state.depth + levels);
}
}  // namespace halvex::userplugin
