#pragma once
// A loaded plug-in's computation: one tree of outputs and nodes per element type of the input cube.
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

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

    /// The outputs in evaluation order: data outputs, then image outputs.
    const std::vector<std::shared_ptr<Output<float, T>>>& outputs() const noexcept { return outputs_; }
    /// The evaluate blocks that variables of this tree name, by id.
    const storage_t<T>& storage() const noexcept { return storage_; }

private:
    // Declared first: the nodes of the outputs enter their blocks while the outputs are built, and the outputs
    // go before the blocks they share.
    storage_t<T> storage_;
    std::vector<std::shared_ptr<Output<float, T>>> outputs_;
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

    const AlgorithmTree_specific<D, unsigned char>& tree_uchar() const noexcept { return tree_uchar_; }
    const AlgorithmTree_specific<D, unsigned short>& tree_ushort() const noexcept { return tree_ushort_; }
    const AlgorithmTree_specific<D, unsigned int>& tree_uint() const noexcept { return tree_uint_; }
    const AlgorithmTree_specific<D, float>& tree_float() const noexcept { return tree_float_; }

private:
    // Built in this order: a faulty document always fails in the first.
    AlgorithmTree_specific<D, unsigned char> tree_uchar_;
    AlgorithmTree_specific<D, unsigned short> tree_ushort_;
    AlgorithmTree_specific<D, unsigned int> tree_uint_;
    AlgorithmTree_specific<D, float> tree_float_;
};

extern template class AlgorithmTree<unsigned char>;
}  // namespace halvex::userplugin
