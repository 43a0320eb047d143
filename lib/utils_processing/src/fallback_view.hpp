#pragma once
// The built-in plug-in that renders a gray view of a cube when nothing else can be shown.
#include <cstdint>

#include <halvex/data/fwd.hpp>
#include <halvex/userplugin/output.hpp>

namespace halvex::processing::detail {

/// The first output of the built-in gray plug-in evaluated on `cube`. The plug-in is built on first use, once per
/// process; its evaluations run one at a time, since its node caches are shared.
userplugin::output_t fallback_view(const data::Cube& cube);

/// How often the built-in plug-in was built in this process (0 or 1).
std::uint64_t fallback_plugin_builds();

}  // namespace halvex::processing::detail
