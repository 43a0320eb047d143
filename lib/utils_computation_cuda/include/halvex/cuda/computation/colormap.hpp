#pragma once
#include <map>
#include <memory>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation {
/// The colour maps of apply_colormap; the values are fixed.
enum class ColorMapType : int {
    gray = 0,
    gray_inverted = 1,
    hot = 2,
    red_yellow = 3,
    jet = 4,
    hsv = 5,
    ndvi = 6,
};

/// The name of each colour map ("gray", "gray_inverted", "hot", "red_yellow", "jet", "hsv", "ndvi"), matched byte
/// for byte. Built when the library is loaded; never changes.
HALVEX_EXPORT extern const std::map<std::string, ColorMapType> c_colormapNames;

/// Queues the colouring of the one-channel image `input` into the three-channel image `output` of the same columns
/// and rows (red, green and blue side by side per pixel) on the output's CUDA stream, after it has waited for the
/// input's, and returns without waiting for the GPU. Each value is normalised to (x - min) / (max - min) and coloured
/// by `type`; a full channel is the largest value of the output type (3.4028235e38 for float and double outputs).
/// Both buffers have one of the element types unsigned 8, 16 and 32 bits, float and double, and are read
/// channel-interleaved whatever their layout. Throws exception_cast_error_dynamic for a null, read-only or other
/// buffer, exception_invalid_argument for other channel counts, columns or rows, or an image of 1431655766 pixels or
/// more, the memory layer's exception_implementation_error for host memory, exception_enum_not_handled for a `type`
/// outside the seven (after the wait is queued) and exception_cuda_general_failure when the runtime fails.
HALVEX_EXPORT void apply_colormap(std::shared_ptr<halvex::data::IGenericData> input,
                                  std::shared_ptr<halvex::data::IGenericData> output, float min, float max,
                                  ColorMapType type);

/// apply_colormap with the colour map named as in c_colormapNames. Throws exception_invalid_argument "Apply Colormap
/// got unknown colormap name!" for any other name, and as apply_colormap does.
HALVEX_EXPORT void apply_colormap(std::shared_ptr<halvex::data::IGenericData> input,
                                  std::shared_ptr<halvex::data::IGenericData> output, float min, float max,
                                  std::string name);

namespace impl {
/// apply_colormap once the input's element type T is known: finds the output's type U. Throws as apply_colormap.
template <typename T>
HALVEX_EXPORT void apply_colormap_partial(std::shared_ptr<halvex::data::GenericData<T>> input,
                                          std::shared_ptr<halvex::data::IGenericData> output, float min, float max,
                                          ColorMapType type);

/// apply_colormap for one pair of element types: checks the buffers, orders the streams and queues the kernel.
/// Throws as apply_colormap does.
template <typename T, typename U>
HALVEX_EXPORT void apply_colormap_specific(std::shared_ptr<halvex::data::GenericData<T>> input,
                                           std::shared_ptr<halvex::data::GenericData<U>> output, float min, float max,
                                           ColorMapType type);
}  // namespace impl
}  // namespace halvex::cuda::computation
