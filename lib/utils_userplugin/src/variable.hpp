#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// A `variable` element: the value of the input its `ref` names (a wavelength, a scalar or a spectrum, read once
/// at construction) or the calculation of the evaluate block it names, which every variable of the tree naming
/// that block shares through the tree's storage map.
template <typename V, typename T>
class Variable final : public Expression<V, T> {
public:
    using storage_element = typename expression_interface<V, T>::storage_element;

    /// What `ref` names.
    enum reference_kind : std::int32_t {
        wavelength = 0,
        scalar = 1,
        spectrum = 2,
        block = 3,
    };

    /// Reads the `input` child of `root` whose id is `ref`, or else takes the block of that id from `storage`,
    /// building it and entering it there when it is not in yet. Throws exception_xml_error "Error while parsing
    /// user plug-in, operator 'Variable', invalid data type." for an input of another type, "Error while parsing
    /// user plug-in, invalid XML data." when `ref` names nothing, and the loop message of `build_block` for a
    /// block that names itself. Logs "Possible data loss in variable {1}." when a scalar or wavelength changes by
    /// more than 0.0001 on narrowing to float.
    Variable(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~Variable() override;

    /// "CUBE(<value> nm)", "<value>", "Spectrum[<values>]\n" or "@<ref>".
    std::string to_string() const override;
    /// The band of the cube nearest to the wavelength (the first of equally near ones; band 0 when none lies
    /// nearer than 1e8 nm or the cube has no wavelengths), extracted into a slice kept while the cube's format
    /// stays; the scalar (1 x 1 x 1) or the spectrum (1 x 1 x n, n at most the cube's channels, wavelengths 1 ..
    /// n), built when the format changes; or the block's value, computed under the block's mutex by the first
    /// variable that asks in a pass and shared by all. Throws exception_invalid_value "Data has no cube." when it
    /// must compute without a cube; the block's exceptions pass through.
    std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Marks the node stale; for a block, also invalidates the block's calculation and drops its cached value,
    /// under the block's mutex. Throws exception_xml_error "User plug-in: Algortihm loop detected. Terminating
    /// calculation." when re-entered; one thread at a time.
    void invalidateBuffers() const override;
    /// The band a wavelength variable reads, or those of its evaluate block; none for the other inputs.
    bool cube_bands(const data::Cube& cube, std::vector<std::uint32_t>& bands) const override;

    std::int32_t data_type() const noexcept { return data_type_; }
    const std::string& ref() const noexcept { return ref_; }
    /// The wavelength in nm or the scalar; 0 for the other kinds.
    V value() const noexcept { return value_; }
    /// The spectrum's values in text order; empty for the other kinds.
    const std::vector<V>& spectrum_values() const noexcept { return spectrum_values_; }
    /// The named block, shared with the storage map; empty for inputs.
    const std::shared_ptr<storage_element>& shared_block() const noexcept { return block_; }

private:
    /// The slice, scalar or spectrum of the last format change.
    void rebuild(const data::Cube& cube) const;
    /// Copies the band into the slice, on the GPU when plug-ins use it.
    void extract_band(const data::Cube& cube) const;

    std::int32_t data_type_ = block;
    // What the last evaluation handed out: `result_`, or the block's shared value.
    mutable std::shared_ptr<const ExpressionData<V>> cached_;
    mutable std::uint64_t band_ = 0;
    // Set while this node's invalidation runs; only a reference loop can find it set.
    mutable bool invalidating_ = false;
    std::shared_ptr<storage_element> block_;
    std::string ref_;
    V value_ = 0;
    std::vector<V> spectrum_values_;
};

extern template class Variable<float, unsigned char>;
extern template class Variable<float, unsigned short>;
extern template class Variable<float, unsigned int>;
extern template class Variable<float, float>;
}  // namespace halvex::userplugin
