/*
 * Resolves a named reference to a scalar, a spectrum, the cube band nearest a wavelength, or a
 * calculation block shared with other variables. The constructor fixes which of these it is. On a
 * stale pass evaluate() rebuilds the value if needed, refills a wavelength's slice from the cube,
 * or takes the block's result, computing it if no other user has. What it returns is held in
 * cached_ until invalidateBuffers() marks the variable stale; for a block that call also drops the
 * shared result and passes on to the block's expression.
 */
#include "variable.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/computation/extract_channel.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data_helper.hpp>

#include "document_lookup.hpp"
#include "evaluate_blocks.hpp"
#include "gpu_fallback.hpp"
#include "input_text.hpp"
#include "nearest_band.hpp"
#include "run_in_blocks.hpp"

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
        // Text that is not a number gives 0. The value is narrowed to V and used even when the
        // warning is logged: 0.1 changes by about 1.5e-9 as a float and passes silently, while
        // 16777217 becomes 16777216, is off by 1 and warns.
        const double read = input.text().as_double(0.0);
        value_ = static_cast<V>(read);
        if (std::fabs(static_cast<double>(value_) - read) > 0.0001) {
            log_warning(wformat(translate("Possible data loss in variable {1}.")) % to_wstr(ref_), "vurex_libs");
        }
        return;
    }
    // data_type_ is not assigned on this path, so its initial value has to be block for evaluate()
    // to use block_.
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
    // A block is shown by its name, not expanded, so its text is not repeated at each use.
    case block: return "@" + ref_;
    }
    return "internalerror";
}

// Makes a new result object instead of changing the old one, so results handed out earlier keep
// their values. For a wavelength it only chooses the band and allocates the slice; extract_band()
// fills it. A block holds no value of its own here.
template <typename V, typename T>
void Variable<V, T>::rebuild(const data::Cube& cube) const
{
    switch (data_type_) {
    case scalar: {
        auto value = std::make_shared<ExpressionData<V>>(one_element_shape, true);
        *static_cast<V*>(value->buffer()->memory()->get_mutable()) = value_;
        this->result_ = std::move(value);
        break;
    }
    case spectrum: {
        // Surplus values are dropped: five values on a cube of three channels give a 1 x 1 x 3
        // result. A shorter spectrum keeps its own length and is not padded.
        const std::uint64_t n = std::min<std::uint64_t>(spectrum_values_.size(), cube.size()[2]);
        const std::uint64_t shape[3] = {1, 1, n};
        auto value = std::make_shared<ExpressionData<V>>(shape, true);
        if (n > 0) {
            std::copy_n(spectrum_values_.begin(), n, static_cast<V*>(value->buffer()->memory()->get_mutable()));
        }
        // The values carry no wavelengths of their own, so their positions counted from 1 stand
        // in: three values get 1, 2, 3.
        std::vector<unsigned int> positions(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            positions[i] = static_cast<unsigned int>(i + 1);
        }
        value->set_wavelengths(std::move(positions));
        this->result_ = std::move(value);
        break;
    }
    case wavelength: {
        const std::vector<std::uint32_t>& wavelengths = *cube.wavelengths_nm();
        band_ = nearest_band(wavelengths, static_cast<double>(value_));
        auto slice = std::make_shared<ExpressionData<V>>(
            computation::GenericDataHelper<V>::allocation::allocate_slice(cube.data().get()));
        // A cube without wavelengths gives band 0 and a slice without one.
        if (band_ < wavelengths.size()) {
            slice->set_wavelengths({wavelengths[band_]});
        }
        this->result_ = std::move(slice);
        break;
    }
    default: this->result_.reset(); break;
    }
}

template <typename V, typename T>
void Variable<V, T>::extract_band(const data::Cube& cube) const
{
    const auto& slice = this->result_->buffer();
    const std::uint64_t* size = cube.size();
    if (band_ >= size[2]) {
        // A cube without channels, or with more wavelengths than channels, has no such band to read.
        throw common::exception_invalid_value(translate("User plug-in variable selects a band the cube does not have."),
                                              1);
    }
    compute_on_gpu_or_cpu(
        [&] { cuda::computation::extractChannels(cube.data(), slice, {static_cast<unsigned int>(band_)}); },
        [&] {
            const std::uint64_t pixels = size[0] * size[1];
            const std::uint64_t channels = size[2];
            // Samples are read as V whatever T is, so the cube must already hold V values.
            const auto* in = static_cast<const V*>(cube.data()->get_const_anonymous());
            auto* out = static_cast<V*>(slice->memory()->get_mutable());
            // Each pixel costs the read of a cache line (16 floats) of its spectrum.
            run_in_blocks(pixels, min_block_values / 16, [&](std::uint64_t first, std::uint64_t last) {
                for (std::uint64_t p = first; p < last; ++p) {
                    // The channels of a pixel lie together: with 4 channels and band 2, pixel 3 is
                    // read at index 3 * 4 + 2 = 14.
                    out[p] = in[p * channels + band_];
                }
            });
        },
        [this] { return to_string(); });
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Variable<V, T>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    if (!this->dirty_) {
        return cached_;
    }
    if (cube == nullptr) {
        throw common::exception_invalid_value(translate("Data has no cube."), 1);
    }
    // A variable that never saw a change (its first computing pass) builds its value as on one.
    if (cube_changed || (data_type_ != block && !this->result_)) {
        rebuild(*cube);
    }
    if (data_type_ == block) {
        // The lock is held through the evaluation, so a second user of the block waits and then
        // takes the finished result instead of computing it again.
        const std::scoped_lock lock(block_->mutex);
        if (!block_->cached) {
            block_->cached = block_->expression->evaluate(cube, cube_changed);
        }
        // The variable's own reference keeps the result alive after the block drops it, and lets
        // later calls return without the lock.
        cached_ = block_->cached;
    } else {
        if (data_type_ == wavelength) {
            // Done on each stale pass, even into a kept slice, because the band's pixels may have
            // changed while the cube's shape has not.
            extract_band(*cube);
        }
        cached_ = this->result_;
    }
    this->dirty_ = false;
    return cached_;
}

// Appends the bands this reference reads. The band is looked up afresh instead of taken from
// band_, so this works before any evaluate(). Duplicates are not filtered: two variables on one
// band add it twice.
template <typename V, typename T>
bool Variable<V, T>::cube_bands(const data::Cube& cube, std::vector<std::uint32_t>& bands) const
{
    switch (data_type_) {
    case scalar:
    case spectrum: return true;
    case wavelength: bands.push_back(nearest_band(*cube.wavelengths_nm(), static_cast<double>(value_))); return true;
    case block: return block_->expression->cube_bands(cube, bands);
    }
    return false;
}

template <typename V, typename T>
void Variable<V, T>::invalidateBuffers() const
{
    // The flag is set only while an invalidation is under way, so finding it set means the block's
    // expression led back to this variable. Throwing here, before the lock, ends what would be
    // endless recursion.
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

// V is float throughout; only the type parameter T varies, and each pairing needs its line here
// because the members are defined in this source file.
template class Variable<float, unsigned char>;
template class Variable<float, unsigned short>;
template class Variable<float, unsigned int>;
template class Variable<float, float>;
}  // namespace halvex::userplugin
