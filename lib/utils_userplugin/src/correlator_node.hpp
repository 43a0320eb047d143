#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include <halvex/data/types/generic_data.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// A `correlation` element: classifies each pixel's spectrum (from the cube or from its child's calculation)
/// against a reference spectrum over a band window, giving `match_label` where the comparison passes `threshold`
/// and `nomatch_label` elsewhere.
template <typename V, typename T>
class Correlator final : public Expression<V, T> {
public:
    /// The comparison; 0 only before `method` is read.
    enum CorrelationMethod : std::int32_t {
        spectral_angle = 1,
        pearson = 2,
        euclidean = 3,
    };

    /// Reads, in this order, `method` (any case), the inputs `min_result_size` (scalar), `ref_min` and `ref_max`
    /// (wavelengths) when named, the reference spectrum (an input of type spectrum, or else the evaluate block of
    /// that id, built anew for this node), the scalar input `threshold_ref`, and the labels `match_label` and
    /// `nomatch_label` (read as unsigned integers); then builds the first child, when there is one. Throws
    /// exception_xml_error with the message of the first check that fails (a missing attribute, an unknown method,
    /// or "Error while parsing user plug-in Correlator, input linked to '<attribute>' must be of type '<type>'.");
    /// the factory's exceptions pass through. An empty reference spectrum is accepted here.
    Correlator(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~Correlator() override;

    /// "Correlator (cutoff angle=... Wavelengths from=... to=... match label=... no match label=... minimum
    /// detection size=...)"; neither the method nor the reference nor the operand is shown.
    std::string to_string() const override;
    /// Labels every pixel: `match_label` where its spectrum over the band window (bands nearest to `ref_min` and
    /// `ref_max`) passes the method's test against the reference, else `nomatch_label`; then, for
    /// `min_result_size` L above 1, removes the regions of the match label an L x L square does not fit into
    /// (opening when the match label is the greater, else closing). The spectral angle runs on the GPU when plug-ins
    /// use it (falling back to the CPU, logged); Pearson and Euclidean on the CPU. An inverted window logs "Invalid
    /// wavelength selection for plugin Correlation!" and labels every pixel no-match. Throws
    /// exception_invalid_argument before computing for an input whose channels differ from its wavelengths (or
    /// that has none), an empty reference, or a reference shorter than the window.
    std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Marks the node stale, then the reference calculation and the operand, those that exist.
    void invalidateBuffers() const override;

    V match_label() const noexcept { return match_label_; }
    V nomatch_label() const noexcept { return nomatch_label_; }
    V threshold() const noexcept { return threshold_; }
    /// -1 when the attribute is absent.
    std::int64_t ref_min() const noexcept { return ref_min_; }
    std::int64_t ref_max() const noexcept { return ref_max_; }
    /// 1 when the attribute is absent.
    std::int32_t min_result_size() const noexcept { return min_result_size_; }
    CorrelationMethod method() const noexcept { return method_; }
    /// The reference spectrum given as numbers: N columns, 1 row, 1 channel in host memory; null when the
    /// reference is calculated.
    const std::shared_ptr<data::GenericData<V>>& spectrum() const noexcept { return spectrum_; }
    /// The calculation of the reference spectrum; null when it is given as numbers.
    const expression_interface<V, T>* spectrum_expression() const noexcept { return spectrum_expression_.get(); }
    /// The calculation whose spectra are classified; null when the cube's are.
    const expression_interface<V, T>* operand() const noexcept { return operand_.get(); }

private:
    V match_label_ = 0;
    V nomatch_label_ = 0;
    V threshold_ = 0;
    std::int64_t ref_min_ = -1;
    std::int64_t ref_max_ = -1;
    std::int32_t min_result_size_ = 1;
    CorrelationMethod method_ = static_cast<CorrelationMethod>(0);
    std::shared_ptr<data::GenericData<V>> spectrum_;
    std::unique_ptr<expression_interface<V, T>> spectrum_expression_;
    std::unique_ptr<expression_interface<V, T>> operand_;
    mutable bool window_valid_ = true;  // changed by the const evaluation (one thread at a time)
};

extern template class Correlator<float, unsigned char>;
extern template class Correlator<float, unsigned short>;
extern template class Correlator<float, unsigned int>;
extern template class Correlator<float, float>;
}  // namespace halvex::userplugin
