#include "algorithm_tree.hpp"

namespace halvex::userplugin {
template <typename D, typename T>
AlgorithmTree_specific<D, T>::AlgorithmTree_specific(const pugi::xml_node& configuration)
{
    for (const pugi::xml_node& element : configuration.children("output_data")) {
        outputs_.push_back(std::make_shared<Output_data<float, T>>(configuration, element, storage_));
    }
    for (const pugi::xml_node& element : configuration.children("output_image")) {
        outputs_.push_back(std::make_shared<Output_image<D, float, T>>(configuration, element, storage_));
    }
    if (outputs_.empty()) {
        outputs_.push_back(std::make_shared<Output_image<D, float, T>>(configuration, configuration, storage_));
    }
}

template <typename D, typename T>
AlgorithmTree_specific<D, T>::~AlgorithmTree_specific() = default;

template <typename D, typename T>
std::string AlgorithmTree_specific<D, T>::to_string() const
{
    std::string text;
    for (const auto& [id, block] : storage_) {
        text += id + ":= " + block->expression->to_string() + "\n";
    }
    for (const auto& output : outputs_) {
        text += output->to_string() + "\n";
    }
    return text;
}

template <typename D>
AlgorithmTree<D>::AlgorithmTree(const pugi::xml_node& configuration)
    : tree_uchar_(configuration), tree_ushort_(configuration), tree_uint_(configuration), tree_float_(configuration)
{
}

template <typename D>
AlgorithmTree<D>::~AlgorithmTree() = default;

template <typename D>
std::string AlgorithmTree<D>::to_string() const
{
    return tree_ushort_.to_string();
}

template class AlgorithmTree_specific<unsigned char, unsigned char>;
template class AlgorithmTree_specific<unsigned char, unsigned short>;
template class AlgorithmTree_specific<unsigned char, unsigned int>;
template class AlgorithmTree_specific<unsigned char, float>;
template class AlgorithmTree<unsigned char>;
}  // namespace halvex::userplugin
