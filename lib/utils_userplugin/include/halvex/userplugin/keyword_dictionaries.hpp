#pragma once
// Keywords of user plug-in documents that the engine compares with. Constants with internal linkage: each
// translation unit that includes them holds its own copy, built during static initialisation.
#include <map>
#include <string>

// The colour-map keywords (ColorMapType, c_colormapNames) are those of the GPU colour-map operation.
#include <halvex/cuda/computation/colormap.hpp>

namespace halvex::core::literals::user_plugins {
/// The attribute that carries an accumulation method, and its values in the order they are tested.
static const std::string method_key = "method";
static const std::string method_sum = "sum";
static const std::string method_median = "median";
static const std::string method_average = "average";
}  // namespace halvex::core::literals::user_plugins
