#pragma once
// The outputs of a plug-in: data outputs (a calculation) and image outputs (a display).
#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include <halvex/userplugin/output.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// One output of a tree. Complete after construction and not changed afterwards.
template <typename V, typename T>
class Output {
public:
    virtual std::string to_string() const = 0;
    /// The result of the output's calculation or display for this pass; nothing is added or cached here.
    virtual std::shared_ptr<const IExpressionData> evaluate(const data::Cube* cube, bool cube_changed) const = 0;
    virtual void invalidateBuffers() const = 0;
    /// As expression_interface::cube_bands, for the output's calculation or display.
    virtual bool cube_bands(const data::Cube& cube, std::vector<std::uint32_t>& bands) const = 0;

    /// The element's `show` attribute; true when absent.
    bool show() const noexcept { return show_; }
    /// The element's `id` attribute; empty when absent.
    const std::string& id() const noexcept { return id_; }
    /// An `output_kind` value.
    std::uint8_t kind() const noexcept { return kind_; }

protected:
    Output(const pugi::xml_node& element, std::uint8_t kind);
    // Outputs are shared as their own class only (std::make_shared), never deleted through this base.
    ~Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

private:
    bool show_ = true;
    std::string id_;
    std::uint8_t kind_;
};

/// An `output_data` element: float values of one calculation.
template <typename V, typename T>
class Output_data final : public Output<V, T> {
public:
    /// Builds the calculation of `element`'s first child; a missing child fails in the factory.
    Output_data(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~Output_data();

    /// `id` + "(output_variable) := " + the calculation's text.
    std::string to_string() const override;
    std::shared_ptr<const IExpressionData> evaluate(const data::Cube* cube, bool cube_changed) const override;
    void invalidateBuffers() const override;
    bool cube_bands(const data::Cube& cube, std::vector<std::uint32_t>& bands) const override
    {
        return expression_->cube_bands(cube, bands);
    }

    const expression_interface<V, T>& expression() const noexcept { return *expression_; }

private:
    std::unique_ptr<expression_interface<V, T>> expression_;
};

/// An `output_image` element, or the `configuration` element of a legacy document: an image drawn by a display.
template <typename D, typename V, typename T>
class Output_image final : public Output<V, T> {
public:
    /// Builds the display of `element`'s first `gray` child, else of its `labeled` child, else of its `R`, `G` and
    /// `B` children, else of its `fast_rgb` child. Throws exception_xml_error "Failed to initialize user plug-in"
    /// when `element` has none of these.
    Output_image(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~Output_image();

    /// `id` + "(img) := " + the display's text.
    std::string to_string() const override;
    std::shared_ptr<const IExpressionData> evaluate(const data::Cube* cube, bool cube_changed) const override;
    void invalidateBuffers() const override;
    /// Displays may read any channel.
    bool cube_bands(const data::Cube&, std::vector<std::uint32_t>&) const override { return false; }

    const GenDisplay<D>& display() const noexcept { return *display_; }

private:
    std::unique_ptr<GenDisplay<D>> display_;
};
}  // namespace halvex::userplugin
