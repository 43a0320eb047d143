#pragma once
// Keywords of user plug-in documents that the engine compares with. Constants with internal linkage: each
// translation unit that includes them holds its own copy, built during static initialisation.
#include <map>
#include <string>

namespace halvex::core::literals::user_plugins {
/// The attribute that carries an accumulation method, and its values in the order they are tested.
static const std::string method_key = "method";
static const std::string method_sum = "sum";
static const std::string method_median = "median";
static const std::string method_average = "average";
}  // namespace halvex::core::literals::user_plugins

namespace halvex::cuda::computation {
/// The colour maps of the GPU colour-map operation.
enum ColorMapType : int {
    gray = 0,
    gray_inverted = 1,
    hot = 2,
    red_yellow = 3,
    jet = 4,
    hsv = 5,
    ndvi = 6,
};

/// Colour-map name (exact, case-sensitive) to kind.
static const std::map<std::string, ColorMapType> c_colormapNames = {
    {"gray", gray}, {"gray_inverted", gray_inverted},
    {"hot", hot},   {"red_yellow", red_yellow},
    {"jet", jet},   {"hsv", hsv},
    {"ndvi", ndvi},
};
}  // namespace halvex::cuda::computation
