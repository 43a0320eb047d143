/*
 * Labels each pixel as match or no match by comparing its spectrum with a reference spectrum over
 * a window of bands. The constructor reads the settings and takes the reference either as fixed
 * values or as another expression block. evaluate obtains the input, turns the wavelength limits
 * into band indices, checks the reference against them and classifies on the GPU, or on the CPU
 * when that is not used or does not succeed. The result is cached until invalidateBuffers marks
 * the node and its children stale. evaluate changes members without a lock, so one node must not
 * be evaluated by several threads at once.
 */
#include "correlator_node.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/computation/correlation.hpp>
#include <halvex/userplugin/computation_target.hpp>

#include "band_window.hpp"
#include "document_lookup.hpp"
#include "evaluate_blocks.hpp"
#include "expression_factory.hpp"
#include "gpu_fallback.hpp"
#include "input_text.hpp"
#include "spectral_correlation.hpp"

namespace halvex::userplugin {
namespace {
constexpr const char* node_name = "Correlator";

[[noreturn]] void refuse(const char* message)
{
    throw common::exception_xml_error(translate(message), 1);
}

// `attribute`, which must be present.
pugi::xml_attribute required(const pugi::xml_attribute& attribute, const char* message)
{
    if (!attribute) {
        refuse(message);
    }
    return attribute;
}

// The reference spectrum in host memory, where evaluation reads it; no values give a buffer of no columns.
std::shared_ptr<data::GenericData<float>> host_spectrum(const std::vector<float>& values)
{
    // One column per value, in a single row and channel, so length() later equals the number of
    // reference values.
    const std::uint64_t dims[3] = {values.size(), 1, 1};
    auto spectrum = data::GenericData<float>::create(dims, data::MemoryFactory::FactoryArgs{data::Host, {}, false},
                                                     false, data::RowColumnChannel);
    // An empty list is accepted here and refused by evaluate, which checks the length before it
    // reads any value.
    if (!values.empty()) {
        std::copy(values.begin(), values.end(), static_cast<float*>(spectrum->memory()->get_mutable()));
    }
    return spectrum;
}
}  // namespace

template <typename V, typename T>
Correlator<V, T>::Correlator(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    // The keys are lower case because the attribute is lowered before the lookup: "Pearson" finds
    // pearson. A new key also needs a case in both switches of evaluate.
    static const std::map<std::string, CorrelationMethod> method_names = {
        {"spectral_angle", spectral_angle}, {"pearson", pearson}, {"euclidean", euclidean}};
    const auto method = method_names.find(common::to_lower_case(
        required(element.attribute("method"), "Error while parsing user plug-in Correlator, missing attribute "
                                              "'method'.")
            .value()));
    if (method == method_names.end()) {
        refuse("Error while parsing user plug-in Correlator, attribute 'method' has unknown value!\nMust be any of: "
               "'spectral_angle', 'pearson', 'euclidean'.");
    }
    method_ = method->second;

    // This setting and the two wavelength limits are optional: without the attribute the member
    // keeps its initial value. Text that is not a number reads as 0.
    if (element.attribute("min_result_size")) {
        min_result_size_ = linked_input(root, element, node_name, "min_result_size", "scalar").text().as_int(0);
    }
    if (element.attribute("ref_min")) {
        ref_min_ = linked_input(root, element, node_name, "ref_min", "wavelength").text().as_int(0);
    }
    if (element.attribute("ref_max")) {
        ref_max_ = linked_input(root, element, node_name, "ref_max", "wavelength").text().as_int(0);
    }

    const pugi::xml_attribute spectrum_ref = required(element.attribute("spectrum_ref"),
                                                      "Error while parsing user plug-in Correlator, missing attribute "
                                                      "'spectrum_ref'.");
    // The reference comes from one of two sources. An input with this id must be a spectrum and is
    // parsed once, here; otherwise the id is taken as that of a block, whose expression is
    // evaluated during each pass. evaluate relies on one of the two members being set, and prefers
    // spectrum_.
    if (const pugi::xml_node input = child_by_id(root, "input", spectrum_ref.value())) {
        if (!has_type(input, "spectrum")) {
            throw_linked_input_error(node_name, "spectrum_ref", "spectrum");
        }
        spectrum_ = host_spectrum(parse_spectrum(input.text().as_string("")));
    } else {
        spectrum_expression_ = build_block<T>(root, spectrum_ref.value(), storage);
    }

    // Tested on its own first, so that a missing attribute gets its own message before the link is
    // followed.
    required(element.attribute("threshold_ref"), "Error while parsing user plug-in Correlator, missing attribute "
                                                 "'threshold_ref'.");
    threshold_ = linked_input(root, element, node_name, "threshold_ref", "scalar").text().as_float(0.0F);
    // Labels are read as unsigned integers and stored as V. With V as float, whole numbers above
    // 16777216 are no longer all exact.
    match_label_ = static_cast<V>(required(element.attribute("match_label"),
                                           "Error while parsing user plug-in Correlator, missing attribute "
                                           "'match_label'.")
                                      .as_uint(0));
    nomatch_label_ = static_cast<V>(required(element.attribute("nomatch_label"),
                                             "Error while parsing user plug-in Correlator, missing attribute "
                                             "'nomatch_label'.")
                                        .as_uint(0));

    // Only the first child is used as the operand; with no child, evaluate classifies the input
    // cube itself.
    if (const pugi::xml_node child = element.first_child()) {
        operand_ = expression_factory<V, T>(root, child, storage);
    }
}

template <typename V, typename T>
Correlator<V, T>::~Correlator() = default;

template <typename V, typename T>
std::string Correlator<V, T>::to_string() const
{
    return "Correlator (cutoff angle=" + std::to_string(static_cast<double>(threshold_)) +
           " Wavelengths from=" + std::to_string(ref_min_) + " to=" + std::to_string(ref_max_) +
           " match label=" + std::to_string(static_cast<double>(match_label_)) +
           " no match label=" + std::to_string(static_cast<double>(nomatch_label_)) +
           " minimum detection size=" + std::to_string(min_result_size_) + ")";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Correlator<V, T>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    // dirty_ is cleared only where a finished result is returned. An exception on the way leaves
    // it set, so the next call computes again instead of returning a half-written picture.
    if (!this->dirty_) {
        return this->result_;
    }
    const std::shared_ptr<const ExpressionData<V>> input = operand_ ? operand_->evaluate(cube, cube_changed)
                                                                    : std::make_shared<const ExpressionData<V>>(cube);
    const std::vector<unsigned int> wavelengths = input->get_wavelengths();
    // Columns, rows and bands, in that order. The pointer comes from input, which therefore has to
    // stay alive for the rest of the method.
    const std::uint64_t* size = input->size();
    // Each band needs its wavelength: without one the window would index bands that are not there.
    if (wavelengths.empty() || wavelengths.size() != size[2]) {
        throw common::exception_invalid_argument(
            translate("Userplugin Correlation needs one wavelength for every channel of its input!"), 1);
    }
    const auto bands = nearest_bands(wavelengths, ref_min_, ref_max_, half_spacing_limit(wavelengths));
    // Both ends are inclusive, so first equal to last is a valid window of one band, while first
    // above last means that no band was selected. That case is not an error: it is logged, and the
    // whole picture gets the no-match label.
    window_valid_ = bands->first <= bands->last;
    if (!window_valid_) {
        log_warning(translate("Invalid wavelength selection for plugin Correlation!"), "vurex_libs");
    }
    // The label image has one channel and is reused between passes. A caller that passes
    // cube_changed as false must therefore supply an input with the same columns and rows as
    // before.
    if (cube_changed || !this->result_) {
        const std::uint64_t shape[3] = {size[0], size[1], 1};
        this->result_ = std::make_shared<ExpressionData<V>>(shape, true);
    }
    // Holding the buffer by shared pointer keeps the values alive after the temporary result of
    // the expression is gone.
    const std::shared_ptr<data::GenericData<V>> reference =
        spectrum_ ? spectrum_ : spectrum_expression_->evaluate(cube, cube_changed)->buffer();
    const std::uint64_t reference_length = reference->length();
    // Refused even when the window is invalid, although the values would not be read then.
    if (reference_length == 0) {
        throw common::exception_invalid_argument(translate("Userplugin Correlation got an empty reference spectrum!"),
                                                 1);
    }
    // The required length counts from band 0, not from the start of the window: bands 3 to 7 need
    // at least 8 values. An invalid window is left out because its last index describes no usable
    // range.
    if (window_valid_ && reference_length < bands->last + 1) {
        throw common::exception_invalid_argument(
            translate("Userplugin Correlation got a reference spectrum shorter than its band window!"), 1);
    }
    const auto& result = this->result_->buffer();

    // Only defined here and run through ran_on_gpu below. The reference is copied into a vector of
    // its own, which is then moved into the call, so the shared buffer stays intact for the CPU
    // path.
    const auto classify_on_gpu = [&] {
        const auto* values = static_cast<const V*>(reference->memory()->get_const());
        std::vector<float> list(values, values + reference_length);
        cuda::computation::CorrelationType type{};
        switch (method_) {
        case spectral_angle: type = cuda::computation::CorrelationType::SpectralAngle; break;
        case pearson: type = cuda::computation::CorrelationType::Pearson; break;
        case euclidean: type = cuda::computation::CorrelationType::Euclidean; break;
        default:
            throw common::exception_enum_conversion_failure(
                translate("CUDA computation Correlation operator does not support this method!"), 1);
        }
        // Sizes of 1 or less mean no clean-up; a negative one must not reach the GPU as a huge unsigned size.
        const auto clean_up = static_cast<std::uint32_t>(min_result_size_ > 1 ? min_result_size_ : 0);
        // Clean-up of small regions is part of this call, which is why the GPU path returns
        // without remove_small_regions.
        cuda::computation::compute_correlation(input->get_gendata(), result, std::move(list), type, match_label_,
                                               nomatch_label_, threshold_, static_cast<std::uint32_t>(bands->first),
                                               static_cast<std::uint32_t>(bands->last), clean_up);
    };
    // The order matters: an invalid window skips the GPU altogether, and the computation target is
    // asked before any attempt. When ran_on_gpu returns false, control falls through to the CPU
    // code, which computes the labels from the start. The description is passed as a callable, so
    // its text need not be built in advance.
    if (window_valid_ && userpluginsUseCUDA() && ran_on_gpu(classify_on_gpu, [this] { return to_string(); })) {
        this->dirty_ = false;
        return this->result_;
    }

    // Requested only after the GPU attempt, because this pointer makes the host copy the valid
    // one.
    auto* labels = static_cast<V*>(result->memory()->get_mutable());
    const std::uint64_t pixels = size[0] * size[1];
    if (!window_valid_) {
        // With no bands to compare, no pixel can match. The result still counts as finished, so
        // the warning is not repeated until the node is invalidated.
        std::fill(labels, labels + pixels, nomatch_label_);
        this->dirty_ = false;
        return this->result_;
    }
    const auto* in = static_cast<const V*>(input->get_const_anonymous());
    const auto* spectrum = static_cast<const V*>(reference->memory()->get_const());
    // Carries the total band count beside the window, since the values of one pixel span all
    // size[2] bands and not just the selected ones.
    const correlation_window window{bands->first, bands->last, size[2], match_label_, nomatch_label_, threshold_};
    switch (method_) {
    case spectral_angle: spectral_angle_labels(in, pixels, spectrum, window, labels); break;
    case pearson: pearson_labels(in, pixels, spectrum, window, labels); break;
    case euclidean: euclidean_labels(in, pixels, spectrum, window, labels); break;
    default:
        throw common::exception_enum_not_handled(
            translate("Userplugin: Corrolation method unknown or not implemented!"), 1);
    }
    // Works in place on the finished labels, as the size of a region is known only once its pixels
    // are classified. Unlike the GPU call, it receives the configured size unchanged, negative
    // values included.
    remove_small_regions(labels, size[0], size[1], min_result_size_, match_label_, nomatch_label_);
    this->dirty_ = false;
    return this->result_;
}

// Must reach both children: one left clean could return its cached values from the previous cube.
// The label buffer is kept for reuse, and a fixed spectrum_ needs nothing because it does not
// depend on the cube.
template <typename V, typename T>
void Correlator<V, T>::invalidateBuffers() const
{
    this->dirty_ = true;
    if (spectrum_expression_) {
        spectrum_expression_->invalidateBuffers();
    }
    if (operand_) {
        operand_->invalidateBuffers();
    }
}

// The constructor and evaluate are defined here, so a tree with another T needs its own line.
template class Correlator<float, unsigned char>;
template class Correlator<float, unsigned short>;
template class Correlator<float, unsigned int>;
template class Correlator<float, float>;
}  // namespace halvex::userplugin
