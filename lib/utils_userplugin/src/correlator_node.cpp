#include "correlator_node.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>

#include "document_lookup.hpp"
#include "evaluate_blocks.hpp"
#include "expression_factory.hpp"
#include "input_text.hpp"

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
    const std::uint64_t dims[3] = {values.size(), 1, 1};
    auto spectrum = data::GenericData<float>::create(dims, data::MemoryFactory::FactoryArgs{data::Host, {}, false},
                                                     false, data::RowColumnChannel);
    if (!values.empty()) {
        std::copy(values.begin(), values.end(), static_cast<float*>(spectrum->memory()->get_mutable()));
    }
    return spectrum;
}
}  // namespace

template <typename V, typename T>
Correlator<V, T>::Correlator(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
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
    if (const pugi::xml_node input = child_by_id(root, "input", spectrum_ref.value())) {
        if (!has_type(input, "spectrum")) {
            throw_linked_input_error(node_name, "spectrum_ref", "spectrum");
        }
        spectrum_ = host_spectrum(parse_spectrum(input.text().as_string("")));
    } else {
        spectrum_expression_ = build_block<T>(root, spectrum_ref.value(), storage);
    }

    required(element.attribute("threshold_ref"), "Error while parsing user plug-in Correlator, missing attribute "
                                                 "'threshold_ref'.");
    threshold_ = linked_input(root, element, node_name, "threshold_ref", "scalar").text().as_float(0.0F);
    match_label_ = static_cast<V>(required(element.attribute("match_label"),
                                           "Error while parsing user plug-in Correlator, missing attribute "
                                           "'match_label'.")
                                      .as_uint(0));
    nomatch_label_ = static_cast<V>(required(element.attribute("nomatch_label"),
                                             "Error while parsing user plug-in Correlator, missing attribute "
                                             "'nomatch_label'.")
                                        .as_uint(0));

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
std::shared_ptr<const ExpressionData<V>> Correlator<V, T>::evaluate(const data::Cube*, bool) const
{
    // TODO: remove once the evaluation engine runs the classification here; it refuses an empty reference.
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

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

template class Correlator<float, unsigned char>;
template class Correlator<float, unsigned short>;
template class Correlator<float, unsigned int>;
template class Correlator<float, float>;
}  // namespace halvex::userplugin
