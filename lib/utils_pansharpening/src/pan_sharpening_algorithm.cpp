/*
 * Defines the construction and destruction shared by the sharpening algorithms and their result.
 */
#include <halvex/pansharpening/pan_sharpening_algorithm.hpp>

#include <utility>

namespace halvex::pansharpening {

// Readers use the raw pointers, while the owners keep the targets alive. A null owner beside a
// non-null pointer means the image is borrowed from the caller.
IPanSharpeningAlgorithm::return_t::return_t(const data::IGenericData* cube, const data::IGenericData* pan,
                                            double pan_factor, double pan_reduction,
                                            std::shared_ptr<const data::IGenericData> cube_owner,
                                            std::shared_ptr<const data::IGenericData> pan_owner,
                                            std::vector<std::string> channel_names)
    : cube(cube), pan(pan), pan_factor(pan_factor), pan_reduction(pan_reduction), cube_owner(std::move(cube_owner)),
      pan_owner(std::move(pan_owner)), channel_names(std::move(channel_names))
{
}

IPanSharpeningAlgorithm::~IPanSharpeningAlgorithm() = default;

}  // namespace halvex::pansharpening
