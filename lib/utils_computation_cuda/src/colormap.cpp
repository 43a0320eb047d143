/*
 * Turns a one-channel GPU image into a three-channel colour image, using one of seven colour maps
 * over the value range from min to max. The map is given as an enumerator or as a name, which is
 * first looked up and then takes the enumerator's path. The input's element type is resolved
 * first, then the output's, and the typed function checks shapes and sizes and queues the kernel.
 * That kernel runs on the output's stream after it has waited for the input's.
 */
#include <halvex/cuda/computation/colormap.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <cuda_runtime.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include "colormap_bounds.hpp"
#include "element_count.hpp"
#include "element_dispatch.hpp"
#include "kernels/colormap.hpp"

namespace halvex::cuda::computation {

// Names must match exactly, including case. The map is built during static initialisation, so
// static objects in other source files must not rely on it in their constructors.
const std::map<std::string, ColorMapType> c_colormapNames{
    {"gray", ColorMapType::gray}, {"gray_inverted", ColorMapType::gray_inverted},
    {"hot", ColorMapType::hot},   {"red_yellow", ColorMapType::red_yellow},
    {"jet", ColorMapType::jet},   {"hsv", ColorMapType::hsv},
    {"ndvi", ColorMapType::ndvi},
};

namespace {
using halvex::data::GenericData;

constexpr const char* source_refusal = "Invalid datatype encountered for source data in Apply Colormap operator!";
constexpr const char* destination_refusal =
    "Invalid datatype encountered for destination data in Apply Colormap operator!";
constexpr const char* name_refusal = "Apply Colormap got unknown colormap name!";
constexpr const char* input_channels_refusal = "Apply Colormap got input image with channel count != 1!";
constexpr const char* output_channels_refusal = "Apply Colormap got output image with channel count != 3!";
constexpr const char* spatial_refusal =
    "Apply Colormap got input and output images with non-matching spatial dimensions!";
constexpr const char* size_refusal = "Apply Colormap cannot process data - Buffer too large!";
constexpr const char* type_refusal = "Invalid/Unknown colormap type selected!";

// Three output elements per pixel are indexed in 32 bits.
constexpr std::uint64_t colormap_pixel_limit = ((std::uint64_t{1} << 32) + 2) / 3;

// The kernels, which cannot include this library's headers, number the maps themselves.
static_assert(static_cast<int>(kernels::colormap_kind::gray) == static_cast<int>(ColorMapType::gray) &&
              static_cast<int>(kernels::colormap_kind::gray_inverted) ==
                  static_cast<int>(ColorMapType::gray_inverted) &&
              static_cast<int>(kernels::colormap_kind::hot) == static_cast<int>(ColorMapType::hot) &&
              static_cast<int>(kernels::colormap_kind::red_yellow) == static_cast<int>(ColorMapType::red_yellow) &&
              static_cast<int>(kernels::colormap_kind::jet) == static_cast<int>(ColorMapType::jet) &&
              static_cast<int>(kernels::colormap_kind::hsv) == static_cast<int>(ColorMapType::hsv) &&
              static_cast<int>(kernels::colormap_kind::ndvi) == static_cast<int>(ColorMapType::ndvi));
}  // namespace

// The lambda moves `output` on, which is fine because it runs for the single type that matches the
// input.
void apply_colormap(std::shared_ptr<halvex::data::IGenericData> input,
                    std::shared_ptr<halvex::data::IGenericData> output, float min, float max, ColorMapType type)
{
    detail::dispatch_mutable(input, source_refusal, [&](auto typed_input) {
        using T = detail::element_of<decltype(typed_input)>;
        impl::apply_colormap_partial<T>(std::move(typed_input), std::move(output), min, max, type);
    });
}

// The name is resolved before the buffers are looked at, so an unknown name is reported even when
// the buffers would be refused too.
void apply_colormap(std::shared_ptr<halvex::data::IGenericData> input,
                    std::shared_ptr<halvex::data::IGenericData> output, float min, float max, std::string name)
{
    // This starting value is never used as a fallback: the lookup either replaces it or leads to
    // the throw.
    ColorMapType type = ColorMapType::gray;
    try {
        // The map is const, so operator[] is not available; at() reports a missing name with
        // out_of_range, which becomes the library's own exception below.
        type = c_colormapNames.at(name);
    } catch (const std::out_of_range&) {
        throw common::exception_invalid_argument(std::string(name_refusal), 1);
    }
    apply_colormap(std::move(input), std::move(output), min, max, type);
}

namespace impl {
template <typename T>
void apply_colormap_partial(std::shared_ptr<GenericData<T>> input, std::shared_ptr<halvex::data::IGenericData> output,
                            float min, float max, ColorMapType type)
{
    // Second half of the type search: T is known, and U is taken from the output with its own
    // refusal text.
    detail::dispatch_mutable(output, destination_refusal, [&](auto typed_output) {
        using U = detail::element_of<decltype(typed_output)>;
        apply_colormap_specific<T, U>(std::move(input), std::move(typed_output), min, max, type);
    });
}

// The order of the checks decides which error a caller sees when several apply: output memory,
// input channels, output channels, matching size, pixel count, and the map type last.
template <typename T, typename U>
void apply_colormap_specific(std::shared_ptr<GenericData<T>> input, std::shared_ptr<GenericData<U>> output, float min,
                             float max, ColorMapType type)
{
    // The output's stream first: an output in host memory is refused before any size is looked at.
    const cudaStream_t stream = output->get_cuda_stream();
    if (input->getChannels() != 1) {
        throw common::exception_invalid_argument(std::string(input_channels_refusal), 1);
    }
    if (output->getChannels() != 3) {
        throw common::exception_invalid_argument(std::string(output_channels_refusal), 1);
    }
    if (input->getColumns() != output->getColumns() || input->getRows() != output->getRows()) {
        throw common::exception_invalid_argument(std::string(spatial_refusal), 1);
    }
    // Counts pixels, not output elements, so the limit is 2^32 / 3 rounded up, 1431655766. One
    // pixel fewer gives 4294967295 output elements, which still fits 32 bits; the limit itself
    // would give 4294967298.
    const std::uint32_t pixels = detail::checked_element_count({input->getColumns(), input->getRows()}, size_refusal,
                                                               colormap_pixel_limit);

    const auto* in = static_cast<const T*>(input->memory()->get_const_device());
    auto* out = static_cast<U*>(output->memory()->get_mutable_device());
    cuda::data::MemoryCudaOptimized::wait_for_stream(stream, input->get_cuda_stream());
    // Taken from the bounds as passed, while the lower bound is rounded for integer inputs. With
    // min 10.5 and max 20.5 an 8 bit input gets a range of 10 and a lower bound of 11. Equal or
    // swapped bounds are not refused here and give a zero or negative range.
    const float range = max - min;
    // The unsigned cast lets one comparison catch negative values as well, since they wrap to
    // large numbers. It relies on ndvi being the highest enumerator, so a map added after it must
    // replace it here and also join the name table and the static_assert.
    if (static_cast<std::uint32_t>(type) > static_cast<std::uint32_t>(ColorMapType::ndvi)) {
        throw common::exception_enum_not_handled(std::string(type_refusal), 1);
    }
    const dim3 dims(static_cast<unsigned int>(output->getColumns()), static_cast<unsigned int>(output->getRows()), 3);
    // The enumerator is converted by value, which the static_assert above makes valid. The output
    // maximum is the value of a full channel, for example 255 for 8 bit and 65535 for 16 bit
    // outputs.
    kernels::launch_colormap(static_cast<kernels::colormap_kind>(type), in, out, dims, range,
                             detail::colormap_lower_bound<T>(min), detail::colormap_output_maximum<U>(), pixels,
                             stream);
}

#define HALVEX_COLORMAP_FOR_OUTPUT(T, U)                                                                               \
    template HALVEX_EXPORT void apply_colormap_specific<T, U>(                                                         \
        std::shared_ptr<GenericData<T>>, std::shared_ptr<GenericData<U>>, float, float, ColorMapType);
// Instantiates the partial step for one input type and the specific step for that type with each
// of the five output types.
#define HALVEX_COLORMAP_FOR_INPUT(T)                                                                                   \
    template HALVEX_EXPORT void apply_colormap_partial<T>(                                                             \
        std::shared_ptr<GenericData<T>>, std::shared_ptr<halvex::data::IGenericData>, float, float, ColorMapType);     \
    HALVEX_COLORMAP_FOR_OUTPUT(T, unsigned char)                                                                       \
    HALVEX_COLORMAP_FOR_OUTPUT(T, float)                                                                               \
    HALVEX_COLORMAP_FOR_OUTPUT(T, unsigned short)                                                                      \
    HALVEX_COLORMAP_FOR_OUTPUT(T, unsigned int)                                                                        \
    HALVEX_COLORMAP_FOR_OUTPUT(T, double)
// Five input types give 5 partial and 25 specific instantiations. Callers outside this source file
// can link only to these, so a new element type needs a line here and one in the macro above.
HALVEX_COLORMAP_FOR_INPUT(unsigned char)
HALVEX_COLORMAP_FOR_INPUT(float)
HALVEX_COLORMAP_FOR_INPUT(unsigned short)
HALVEX_COLORMAP_FOR_INPUT(unsigned int)
HALVEX_COLORMAP_FOR_INPUT(double)
#undef HALVEX_COLORMAP_FOR_INPUT
#undef HALVEX_COLORMAP_FOR_OUTPUT
}  // namespace impl
}  // namespace halvex::cuda::computation
