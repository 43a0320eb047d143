/*
 * Renders the `fast_rgb` picture: three wavelength windows are turned into a small table of band
 * indices, from which a GPU kernel or the CPU routine computes the colours. The constructor reads
 * the limits and builds the optional operand. Each evaluate call fetches the input, makes sure
 * that a result buffer and the table exist, and computes the picture anew. Table and buffer are
 * kept between calls in mutable members, so evaluations of one display must not overlap.
 */
#include "fast_rgb_display.hpp"

#include <atomic>
#include <cstdint>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/common/wavelength_lookup.hpp>
#include <halvex/cuda/userplugin/fast_rgb_kernel.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data_helper.hpp>

#include "band_window.hpp"
#include "document_lookup.hpp"
#include "expression_factory.hpp"
#include "fast_rgb_cpu.hpp"

namespace halvex::userplugin {
template <typename V, typename T, typename D>
FastRGBDisplay<V, T, D>::FastRGBDisplay(const pugi::xml_node& root, const pugi::xml_node& element,
                                        storage_t<T>& storage)
{
    // Pairs each attribute with the member it fills, so one loop handles all six. The order
    // matters for errors: the first attribute with an unsuitable input is the one reported.
    const struct {
        const char* attribute;
        int* field;
    } wavelengths[] = {{"red_min", &red_min_},     {"red_max", &red_max_},   {"green_min", &green_min_},
                       {"green_max", &green_max_}, {"blue_min", &blue_min_}, {"blue_max", &blue_max_}};
    for (const auto& [attribute, field] : wavelengths) {
        if (element.attribute(attribute)) {
            *field = linked_input(root, element, "FastRGB", attribute, "wavelength").text().as_int(0);
        }
    }
    if (element.attribute("normalization")) {
        normalization_ = linked_input(root, element, "FastRGB", "normalization", "scalar").text().as_int(0) != 0;
    }
    // Placed after the attributes are read, since to_string prints them, and before the child is
    // built, so the line is logged even when building the child throws.
    log_debug("FastRGB initialized as: " + to_string());
    if (const pugi::xml_node child = element.first_child()) {
        operand_ = expression_factory<V, T>(root, child, storage);
    }
}

template <typename V, typename T, typename D>
FastRGBDisplay<V, T, D>::~FastRGBDisplay() = default;

template <typename V, typename T, typename D>
std::shared_ptr<ExpressionData<D>> FastRGBDisplay<V, T, D>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    // The operand may return its cached image; without an operand the cube is wrapped, and float
    // pixels are then shared instead of copied.
    const std::shared_ptr<const ExpressionData<V>> input = operand_ ? operand_->evaluate(cube, cube_changed)
                                                                    : std::make_shared<const ExpressionData<V>>(cube);
    // While the cube stays the same, the same object is returned again and its pixels are
    // overwritten. A caller that needs to keep a picture must copy it before the next evaluation.
    if (cube_changed || !result_) {
        result_ = std::make_shared<ExpressionData<D>>(
            computation::GenericDataHelper<D>::allocation::allocate_RGB(cube->data().get(), true));
    }
    // The picture has the cube's size and the windows are read from the input: they must agree.
    if (input->size()[0] != cube->size()[0] || input->size()[1] != cube->size()[1]) {
        // Columns and rows are compared but not bands, because an operand may deliver another
        // number of bands than the cube.
        throw common::exception_invalid_argument(
            translate("Userplugin FastRGB input does not match the cube's columns and rows!"), 1);
    }
    if (!bands_) {
        const std::vector<unsigned int>& wavelengths = input->get_wavelengths();
        const auto n = static_cast<unsigned int>(wavelengths.size());
        const auto limit = static_cast<unsigned int>(common::get_average_wavelength_distance(wavelengths));
        const struct {
            int min;
            int max;
        } colours[] = {{red_min_, red_max_}, {green_min_, green_max_}, {blue_min_, blue_max_}};
        data::MemoryFactory::FactoryArgs args;
        args.type = data::CudaOptimized;
        // Three rows, one per colour, and two columns for the first and last band.
        auto table = data::GenericData<unsigned int>::create(3, 2, 1, args);
        for (unsigned int row = 0; row < 3; ++row) {
            const auto window = nearest_bands(wavelengths, colours[row].min, colours[row].max, limit);
            // Without wavelengths no band is chosen: an inverted row, since (0, 0) would be band 0.
            unsigned int first = window ? n : 1;
            unsigned int last = window ? n : 0;
            // A colour that fails this test keeps n in both columns, one past the last band. With
            // 100 wavelengths that is {100, 100}, which the CPU routine rejects for a 100-band
            // input because 100 is not below the band count, so the colour becomes 0.
            if (window && !(window->first_far && window->last_far) && colours[row].min <= colours[row].max) {
                first = static_cast<unsigned int>(window->first);
                last = static_cast<unsigned int>(window->last);
            }
            // The first index of at() is the column and the second the row. In memory colour c
            // therefore takes entries 2c and 2c + 1, the order in which fast_rgb_on_cpu reads
            // them.
            table->at(0, row, 0) = first;
            table->at(1, row, 0) = last;
        }
        // The table was filled from the host and has to be synchronised before the kernel uses it.
        if (common::cudaUse(false)) {
            table->synchronize(false);
        }
        // Stored only when complete: if something above throws, bands_ stays null and the next
        // evaluation builds the table again.
        bands_ = std::move(table);
    }
    // An exception from the kernel passes to the caller; the CPU path is taken when CUDA is not in
    // use, not as a retry.
    if (common::cudaUse(false)) {
        cuda::userplugin::runFastRGBKernel(input->get_gendata(), result_->get_gendata(), bands_, normalization_);
        return result_;
    }
    // exchange hands the value true to a single caller, even when several displays are evaluated
    // at once. Being a static in a template member, the flag exists once per instantiation.
    static std::atomic<bool> print_warning{true};
    if (print_warning.exchange(false)) {
        log_warning("Cannot execute userplugin 'fast_rgb' with CUDA acceleration, as it is not enabeled or available!");
        log_warning("Using fallback CPU mode...");
    }
    fast_rgb_on_cpu(*input->buffer(), *result_->buffer(),
                    static_cast<const unsigned int*>(bands_->memory()->get_const()), normalization_);
    return result_;
}

template <typename V, typename T, typename D>
void FastRGBDisplay<V, T, D>::invalidateBuffers() const
{
    // The display has no stale flag of its own, since evaluate computes the picture at each call;
    // just the operand's cache needs resetting.
    if (operand_) {
        operand_->invalidateBuffers();
    }
}

template <typename V, typename T, typename D>
std::string FastRGBDisplay<V, T, D>::to_string() const
{
    return "FastRGBDisplay (RED[" + std::to_string(red_min_) + " - " + std::to_string(red_max_) + "], GREEN[" +
           std::to_string(green_min_) + " - " + std::to_string(green_max_) + "], BLUE[" + std::to_string(blue_min_) +
           " - " + std::to_string(blue_max_) + "])";
}

// The display type is unsigned char throughout, which matches the byte picture fast_rgb_on_cpu
// writes.
template class FastRGBDisplay<float, unsigned char, unsigned char>;
template class FastRGBDisplay<float, unsigned short, unsigned char>;
template class FastRGBDisplay<float, unsigned int, unsigned char>;
template class FastRGBDisplay<float, float, unsigned char>;
}  // namespace halvex::userplugin
