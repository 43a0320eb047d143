#include "variable.hpp"

#include <cmath>
#include <string_view>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "document_lookup.hpp"
#include "evaluate_blocks.hpp"
#include "input_text.hpp"

namespace halvex::userplugin {
template <typename V, typename T>
Variable<V, T>::Variable(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
    : ref_(element.attribute("ref").as_string(""))
{
    // An input is looked for first: ids are unique across inputs and blocks, so one name never means both.
    if (const pugi::xml_node input = child_by_id(root, "input", ref_)) {
        const std::string_view type = input.attribute("type").as_string("");
        if (type == "scalar") {
            data_type_ = scalar;
        } else if (type == "wavelength") {
            data_type_ = wavelength;
        } else if (type == "spectrum") {
            data_type_ = spectrum;
        } else {
            throw common::exception_xml_error(
                translate("Error while parsing user plug-in, operator 'Variable', invalid data type."), 1);
        }
        if (data_type_ == spectrum) {
            spectrum_values_ = parse_spectrum(input.text().as_string(""));
            return;
        }
        const double read = input.text().as_double(0.0);
        value_ = static_cast<V>(read);
        if (std::fabs(static_cast<double>(value_) - read) > 0.0001) {
            log_warning(wformat(translate("Possible data loss in variable {1}.")) % to_wstr(ref_), "vurex_libs");
        }
        return;
    }
    block_ = share_block<T>(root, ref_, storage);
}

template <typename V, typename T>
Variable<V, T>::~Variable() = default;

template <typename V, typename T>
std::string Variable<V, T>::to_string() const
{
    switch (data_type_) {
    case wavelength: return "CUBE(" + std::to_string(static_cast<double>(value_)) + " nm)";
    case scalar: return std::to_string(static_cast<double>(value_));
    case spectrum: {
        std::string text = "Spectrum[";
        for (std::size_t i = 0; i < spectrum_values_.size(); ++i) {
            text += (i == 0 ? "" : ", ") + std::to_string(static_cast<double>(spectrum_values_[i]));
        }
        return text + "]\n";
    }
    case block: return "@" + ref_;
    }
    return "internalerror";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Variable<V, T>::evaluate(const data::Cube*, bool) const
{
    // TODO: remove once the evaluation engine reads inputs and shares block values here.
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

template <typename V, typename T>
void Variable<V, T>::invalidateBuffers() const
{
    if (invalidating_) {
        throw common::exception_xml_error(translate("User plug-in: Algortihm loop detected. Terminating calculation."),
                                          1);
    }
    // Stays set when the nested invalidation fails, so a loop keeps being reported.
    invalidating_ = true;
    if (block_) {
        const std::scoped_lock lock(block_->mutex);
        block_->expression->invalidateBuffers();
        block_->cached.reset();
    }
    this->dirty_ = true;
    invalidating_ = false;
}

template class Variable<float, unsigned char>;
template class Variable<float, unsigned short>;
template class Variable<float, unsigned int>;
template class Variable<float, float>;
}  // namespace halvex::userplugin
