/*
 * Computes one statistic per pixel over a window of bands and caches it until the node is
 * invalidated. Construction settles the bounds, the method and the optional operand. Evaluation
 * then takes its input from the operand or straight from the cube, turns the wavelength bounds
 * into band indices, and fills the result on the GPU or the CPU. The band list, the result and the
 * stale mark change inside const methods, so two threads must not evaluate one node at the same
 * time. A caller invalidates the tree before a pass that has to see new values.
 */
#include "range_node.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/computation/range.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data_helper.hpp>
#include <halvex/data/types/memory_host.hpp>

#include "document_lookup.hpp"
#include "expression_factory.hpp"
#include "gpu_fallback.hpp"
#include "input_text.hpp"
#include "nearest_band.hpp"
#include "run_in_blocks.hpp"

namespace halvex::userplugin {
namespace {
// The name is compared with the `method` attribute. The prefix starts the printed text and leaves
// two parentheses open, which to_string closes.
struct method_row {
    std::string_view name;
    std::string_view prefix;
};
// Indexed by RangeMethod.
constexpr method_row methods[] = {
    {"average", "avg(CUBE("},       {"median", "median(CUBE("}, {"sum", "sum(CUBE("}, {"envelope", "envelope(CUBE("},
    {"integral", "integral(CUBE("}, {"min", "min(CUBE("},       {"max", "max(CUBE("}, {"std", "std(CUBE("},
    {"var", "var(CUBE("},           {"fwhm", "fwhm(CUBE("},
};

// The GPU statistic of each method, by method index.
constexpr cuda::computation::RangeType gpu_types[] = {
    cuda::computation::RangeType::average,  cuda::computation::RangeType::median,
    cuda::computation::RangeType::sum,      cuda::computation::RangeType::envelope,
    cuda::computation::RangeType::integral, cuda::computation::RangeType::minval,
    cuda::computation::RangeType::maxval,   cuda::computation::RangeType::stddev,
    cuda::computation::RangeType::variance, cuda::computation::RangeType::fwhm,
};

// The wavelength of the input `attribute` names; `message` when there is no such wavelength input.
double wavelength_bound(const pugi::xml_node& root, const pugi::xml_node& element, const char* attribute,
                        const char* message)
{
    // An absent attribute reads as an empty id in pugixml, so it takes the same lookup as a wrong
    // one.
    const pugi::xml_node input = child_by_id(root, "input", element.attribute(attribute).value());
    if (!has_type(input, "wavelength")) {
        throw common::exception_xml_error(translate(message), 1);
    }
    return read_number(input.first_child().value());
}
}  // namespace

// The initialisers run in member order, so a bad `ref_min` is reported before a bad `ref_max`.
template <typename V, typename T>
Range<V, T>::Range(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
    : min_wavelength_(wavelength_bound(root, element, "ref_min", "Error while parsing user plugin, invalid XML data.")),
      max_wavelength_(wavelength_bound(root, element, "ref_max", "Error while parsing user plug-in, invalid XML data."))
{
    // Equal bounds pass and select the single band nearest to that wavelength.
    if (min_wavelength_ > max_wavelength_) {
        throw common::exception_xml_error(to_wmsg("min > max"), 1);
    }
    // Only an absent attribute keeps the default average; `method=""` is present, matches no name
    // and is refused.
    if (const pugi::xml_attribute method = element.attribute("method")) {
        const std::string_view name = method.value();
        int index = 0;
        while (index < std::ssize(methods) && methods[index].name != name) {
            ++index;
        }
        if (index == std::ssize(methods)) {
            throw common::exception_xml_error(translate("Error while parsing user plug-in, invalid XML data."), 1);
        }
        // The cast relies on the rows standing in the order of RangeMethod: "integral" is found at
        // index 4, which is RangeMethod::integral. A new method needs its row at the same position
        // here and in gpu_types.
        method_ = static_cast<RangeMethod>(index);
    }
    // A child is the operand with or without a method named.
    if (const pugi::xml_node child = element.first_child()) {
        operand_ = expression_factory<V, T>(root, child, storage);
    }
}

template <typename V, typename T>
Range<V, T>::~Range() = default;

template <typename V, typename T>
std::string Range<V, T>::to_string() const
{
    const auto index = static_cast<int>(method_);
    if (index < 0 || index >= std::ssize(methods)) {
        return "internalerror";
    }
    // std::to_string prints six decimals, so an average from 500 to 600 reads "avg(CUBE(500.000000
    // : 600.000000 nm))".
    return std::string(methods[index].prefix) + std::to_string(min_wavelength_) + " : " +
           std::to_string(max_wavelength_) + " nm))";
}

template <typename V, typename T>
void Range<V, T>::resolve_bands(const std::vector<unsigned int>& wavelengths) const
{
    // add_window only appends, so without this the window of the previous format would stay in the
    // list.
    bands_.clear();
    add_window(wavelengths, bands_);
}

template <typename V, typename T>
void Range<V, T>::add_window(const std::vector<unsigned int>& wavelengths, std::vector<std::uint32_t>& bands) const
{
    // Data without wavelengths cannot be searched, so the first band stands for the window.
    if (wavelengths.empty()) {
        bands.push_back(0);
        return;
    }
    const std::uint32_t lower = nearest_band(wavelengths, min_wavelength_);
    const std::uint32_t upper = nearest_band(wavelengths, max_wavelength_);
    // Both ends are included: for wavelengths 500, 510, 520, 530 and bounds 508 and 521 the
    // nearest bands are 1 and 2, and both are added. With wavelengths in descending order the
    // upper index can be the smaller one, and then nothing is added.
    for (std::uint32_t band = lower; band <= upper && upper >= lower; ++band) {
        bands.push_back(band);
    }
}

template <typename V, typename T>
bool Range<V, T>::cube_bands(const data::Cube& cube, std::vector<std::uint32_t>& bands) const
{
    // With an operand the window counts the operand's bands, not the cube's, so the cube channels
    // needed are those the operand reads.
    if (operand_) {
        return operand_->cube_bands(cube, bands);
    }
    // Appended without clearing or removing duplicates, since `bands` may already hold entries of
    // other nodes.
    add_window(*cube.wavelengths_nm(), bands);
    return true;
}

template <typename V, typename T>
void Range<V, T>::compute_on_cpu(const ExpressionData<V>& operand) const
{
    data::GenericData<V>& out = *this->result_->buffer();
    const data::GenericData<V>& in = *operand.buffer();
    const std::vector<unsigned int>& wavelengths = operand.get_wavelengths();
    const std::uint64_t pixels = out.getColumns() * out.getRows();
    const std::uint64_t channels = in.getChannels();
    // Cutting the memory into runs of whole pixels works only when the values of a pixel lie side
    // by side and both images have equally many pixels. Other data go through in one call on this
    // thread.
    if (channels == 0 || pixels != in.getColumns() * in.getRows() || in.getMemoryLayout() != data::RowColumnChannel ||
        out.getMemoryLayout() != data::RowColumnChannel) {
        compute_statistic(out, in, wavelengths);
        return;
    }
    // Each pixel's statistic reads only its own spectrum: a block of whole pixels is computed as an image of its
    // own, over the same memory. The statistics only read `in`.
    auto* in_values = const_cast<V*>(static_cast<const V*>(in.get_const_anonymous()));
    auto* out_values = static_cast<V*>(out.memory()->get_mutable());
    // The work per pixel grows with the window, so the smallest block shrinks with it: 16 bands
    // give 65536 / 16 = 4096 pixels. The lower limit of 1 keeps an empty window from dividing by
    // zero.
    const std::uint64_t pixel_cost = std::max<std::uint64_t>(bands_.size(), 1);
    run_in_blocks(pixels, min_block_values / pixel_cost, [&](std::uint64_t first, std::uint64_t last) {
        const std::uint64_t n = last - first;
        // The wrappers do not own their memory; the operand and the result must outlive them,
        // which holds because run_in_blocks returns only after the last block. With 3 channels, a
        // block starting at pixel 4096 reads from value 12288 and writes from value 4096.
        const auto block_in = data::GenericData<V>::create(
            1, n, channels,
            std::make_shared<data::MemoryHostNoOwnership>(in_values + first * channels, n * channels * sizeof(V)));
        const auto block_out = data::GenericData<V>::create(
            1, n, 1, std::make_shared<data::MemoryHostNoOwnership>(out_values + first, n * sizeof(V)));
        compute_statistic(*block_out, *block_in, wavelengths);
    });
}

template <typename V, typename T>
void Range<V, T>::compute_statistic(data::GenericData<V>& out, const data::GenericData<V>& in,
                                    const std::vector<unsigned int>& wavelengths) const
{
    using math = computation::GenericDataHelper<float>::math;
    // Envelope, integral and fwhm also take the wavelengths; the other methods need only the
    // values of the bands.
    switch (method_) {
    case RangeMethod::average: math::average<float>(out, in, bands_); break;
    case RangeMethod::median: math::median<float>(out, in, bands_); break;
    case RangeMethod::sum: math::sum<float>(out, in, bands_); break;
    case RangeMethod::envelope: math::envelope<float>(out, in, wavelengths, bands_); break;
    case RangeMethod::integral: math::integral<float>(out, in, wavelengths, bands_); break;
    case RangeMethod::min: math::minval<float>(out, in, bands_); break;
    case RangeMethod::max: math::maxval<float>(out, in, bands_); break;
    case RangeMethod::std: math::stdval<float>(out, in, bands_); break;
    case RangeMethod::var: math::varval<float>(out, in, bands_); break;
    case RangeMethod::fwhm: math::fwhm<float>(out, in, wavelengths, bands_); break;
    }
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Range<V, T>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    // This check comes before `cube_changed` is looked at, so a new cube alone does not refresh a
    // node that is not marked stale.
    if (!this->dirty_) {
        return this->result_;
    }
    std::shared_ptr<const ExpressionData<V>> operand;
    if (operand_) {
        operand = operand_->evaluate(cube, cube_changed);
    } else {
        // A null cube is refused only here; with an operand it is passed down, and the operand
        // decides.
        if (cube == nullptr) {
            throw common::exception_invalid_value(translate("Data has no cube."), 1);
        }
        // Wrapping the cube lets the rest of the method treat it like the value of an operand.
        operand = std::make_shared<const ExpressionData<V>>(cube);
    }
    // The window and the slice depend on the format only, so both are kept while it stays the
    // same. The test for a missing result covers a first pass that reports no change.
    if (cube_changed || !this->result_) {
        resolve_bands(operand->get_wavelengths());
        this->result_ = std::make_shared<ExpressionData<V>>(
            computation::GenericDataHelper<V>::allocation::allocate_slice(operand->get_gendata().get()));
    }
    // The GPU needs a band: every method over no band is the CPU's.
    if (bands_.empty()) {
        compute_on_cpu(*operand);
    } else {
        compute_on_gpu_or_cpu(
            [&] {
                // The index is checked before it selects from gpu_types, so a value outside the
                // table throws instead of reading past its end.
                const auto method = static_cast<std::size_t>(method_);
                if (method >= std::size(gpu_types)) {
                    throw common::exception_enum_conversion_failure(
                        translate("CUDA computation Range operator does not support this method!"), 1);
                }
                cuda::computation::compute_range(operand->get_gendata(), this->result_->get_gendata(), bands_,
                                                 operand->get_wavelengths(), gpu_types[method]);
            },
            [&] { compute_on_cpu(*operand); }, [this] { return to_string(); });
    }
    // Cleared last: when a step above throws, the node stays stale and the next call computes
    // again instead of returning a half-written result.
    this->dirty_ = false;
    return this->result_;
}

template <typename V, typename T>
void Range<V, T>::invalidateBuffers() const
{
    // Marking this node alone would not be enough, as the recomputation would then read the
    // operand's old cached value.
    this->dirty_ = true;
    if (operand_) {
        operand_->invalidateBuffers();
    }
}

// The header declares these same four as extern templates; another cube type needs a line in both
// places.
template class Range<float, unsigned char>;
template class Range<float, unsigned short>;
template class Range<float, unsigned int>;
template class Range<float, float>;
}  // namespace halvex::userplugin
