#pragma once
// A loaded plug-in's computation: one tree of outputs and nodes per element type of the input cube.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/data/types/generic_data.hpp>

#include "expression.hpp"
#include "outputs.hpp"

namespace halvex::userplugin {
/// The outputs of a plug-in for cubes of element type T, with the evaluate blocks their variables share; D is
/// the display element type. Complete after construction; its outputs and blocks do not change afterwards.
template <typename D, typename T>
class AlgorithmTree_specific {
public:
    /// Builds every `output_data` child of `configuration`, then every `output_image` child, each in document
    /// order; a legacy document (neither) gives one image output drawn from `configuration` itself. A node's
    /// exception passes through and nothing built survives.
    explicit AlgorithmTree_specific(const pugi::xml_node& configuration);
    ~AlgorithmTree_specific();
    AlgorithmTree_specific(const AlgorithmTree_specific&) = delete;
    AlgorithmTree_specific& operator=(const AlgorithmTree_specific&) = delete;

    /// Each evaluate block in id order (byte-wise) as `id:= text`, then each output, one line each.
    std::string to_string() const;

    /// Evaluates every output on `cube` (float values) and returns one record per output that gave a value, each
    /// holding a host copy. Marks every node stale first, then tells the nodes whether the cube's extents or
    /// wavelengths differ from the last evaluation's (logging "newhalvex::userplugin format!: C/R/N" at debug when
    /// they do). A node's exception passes through and makes the next evaluation count as changed. One thread at
    /// a time.
    return_t evaluate(const data::Cube* cube) const;

    /// The channels of `cube` that evaluating every output reads, sorted, each once and below the cube's channel
    /// count; nothing when an output may read any channel.
    std::optional<std::vector<std::uint32_t>> cube_bands(const data::Cube& cube) const;

    /// The outputs in evaluation order: data outputs, then image outputs.
    const std::vector<std::shared_ptr<Output<float, T>>>& outputs() const noexcept { return outputs_; }
    /// The evaluate blocks that variables of this tree name, by id.
    const storage_t<T>& storage() const noexcept { return storage_; }

private:
    // Declared first: the nodes of the outputs enter their blocks while the outputs are built, and the outputs
    // go before the blocks they share.
    storage_t<T> storage_;
    std::vector<std::shared_ptr<Output<float, T>>> outputs_;
    // The format of the last changed evaluation; an empty wavelength list remembers nothing.
    mutable std::uint64_t last_size_[3] = {0, 0, 0};
    mutable std::vector<std::uint32_t> last_wavelengths_;
};

/// The four trees of one plug-in, built from the same `configuration` element. Immutable after construction.
template <typename D>
class AlgorithmTree {
public:
    explicit AlgorithmTree(const pugi::xml_node& configuration);
    ~AlgorithmTree();
    AlgorithmTree(const AlgorithmTree&) = delete;
    AlgorithmTree& operator=(const AlgorithmTree&) = delete;

    /// The formula text, the same for the four trees.
    std::string to_string() const;

    /// Converts the cube's read-only data to float (unsigned 8 bits times 16) and evaluates it with the tree of its
    /// element type; unsigned 32-bit cubes take the float tree when CUDA is in use. Throws exception_unspecified
    /// "Cannot operate with empty cube." for a null cube and "Failed to use user plug-in. Unsupported cube
    /// format." for a cube without data or with writable data or data of another element type; the nodes'
    /// exceptions pass through. One thread at a time.
    return_t evaluate(const data::Cube* cube) const;
    /// The cube with its values as float times `factor` (on the GPU when CUDA is in use, then kept in
    /// CUDA-optimised memory), a copy of its wavelength list, its capture mode and bit depth.
    template <typename U>
    std::shared_ptr<const data::Cube> convertInputCube(const data::Cube& cube, float factor) const;

    const AlgorithmTree_specific<D, unsigned char>& tree_uchar() const noexcept { return tree_uchar_; }
    const AlgorithmTree_specific<D, unsigned short>& tree_ushort() const noexcept { return tree_ushort_; }
    const AlgorithmTree_specific<D, unsigned int>& tree_uint() const noexcept { return tree_uint_; }
    const AlgorithmTree_specific<D, float>& tree_float() const noexcept { return tree_float_; }

private:
    /// The cube `tree` evaluates: on the host route, a cube of unsigned 8- or 16-bit pixel-interleaved values of
    /// which the tree reads at most a quarter of the channels has only those converted (its other channels keep
    /// what the buffer held); any other cube goes through convertInputCube.
    template <typename Tree>
    std::shared_ptr<const data::Cube> convert_for(const Tree& tree, const data::Cube& cube, float factor) const;
    /// The host conversion buffer, made anew when `values` differ from it in extents or layout.
    data::GenericData<float>& host_target(const data::IGenericData& values) const;

    // Built in this order: a faulty document always fails in the first.
    AlgorithmTree_specific<D, unsigned char> tree_uchar_;
    AlgorithmTree_specific<D, unsigned short> tree_ushort_;
    AlgorithmTree_specific<D, unsigned int> tree_uint_;
    AlgorithmTree_specific<D, float> tree_float_;
    // The host conversion of the last cube, written again while cubes of its extents follow: a steady stream of
    // cubes allocates no buffer. Its only other holders are node values that each evaluation renews.
    mutable std::shared_ptr<data::GenericData<float>> converted_;
};

extern template class AlgorithmTree<unsigned char>;
}  // namespace halvex::userplugin
