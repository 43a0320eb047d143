/*
 * Runs a plug-in on a cube: the cube's values become float, the tree for its original element type
 * evaluates its outputs, and each value is copied into a host record. AlgorithmTree picks the tree
 * and converts; on the host route it writes into one buffer kept between calls, and for 8- and
 * 16-bit cubes it may fill just the channels that the tree's cube_bands reports.
 * AlgorithmTree_specific marks its nodes stale, tells them whether the cube's format changed, and
 * then collects the records. Because buffer, nodes and remembered format are all reused,
 * evaluations must follow one another, not overlap.
 */
#include "algorithm_tree.hpp"

#include <algorithm>
#include <exception>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/computation/convert_to.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "run_in_blocks.hpp"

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
        // The configuration element itself serves as the output element here, so the list is never
        // empty after construction.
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

template <typename D, typename T>
return_t AlgorithmTree_specific<D, T>::evaluate(const data::Cube* cube) const
{
    // All outputs are marked before the first one is evaluated: they share the blocks in storage_,
    // and marking them in between would make a shared block compute again within the same
    // evaluation.
    for (const auto& output : outputs_) {
        output->invalidateBuffers();
    }
    const std::uint64_t* size = cube->size();
    const std::vector<std::uint32_t>& wavelengths = *cube->wavelengths_nm();
    // An empty remembered list alone counts as a change, which covers the first evaluation and the
    // one after a failure. After a 640/480/100 cube, one of 640/480/50 is a change by its extents,
    // and one of equal extents with another non-empty wavelength list is a change too.
    const bool changed = last_wavelengths_.empty() || !std::equal(size, size + 3, last_size_) ||
                         (!wavelengths.empty() && wavelengths != last_wavelengths_);
    if (changed) {
        // Stored before the nodes run, so a failure further down has to undo it; the handler does
        // so by emptying the list.
        std::copy(size, size + 3, last_size_);
        last_wavelengths_ = wavelengths;
        log_debug("newhalvex::userplugin format!: " + std::to_string(size[0]) + "/" + std::to_string(size[1]) + "/" +
                  std::to_string(size[2]));
    }
    try {
        return_t records;
        records.reserve(outputs_.size());
        data::MemoryFactory::FactoryArgs host;
        host.type = data::Host;
        for (const auto& output : outputs_) {
            const auto value = output->evaluate(cube, changed);
            if (!value) {
                continue;
            }
            // The nodes write into their buffers again at the next evaluation; the copy keeps a
            // returned record independent of that.
            records.push_back({output->id(), output->kind(), value->get_gendata()->copy_const(host), output->show()});
        }
        return records;
    } catch (...) {
        // Nodes the failure kept from running hold no buffers for this format: the next evaluation must rebuild.
        last_wavelengths_.clear();
        throw;
    }
}

template <typename D, typename T>
std::optional<std::vector<std::uint32_t>> AlgorithmTree_specific<D, T>::cube_bands(const data::Cube& cube) const
{
    std::vector<std::uint32_t> bands;
    for (const auto& output : outputs_) {
        // One output that may read any channel settles the answer for the whole tree.
        if (!output->cube_bands(cube, bands)) {
            return std::nullopt;
        }
    }
    // Sorting must come first, as both unique and lower_bound rely on it. With 50 channels, 7, 2,
    // 7, 60 becomes 2, 7, 7, 60, then 2, 7, 60, and finally 2, 7.
    std::sort(bands.begin(), bands.end());
    bands.erase(std::unique(bands.begin(), bands.end()), bands.end());
    // A band past the channels is the reading node's error, reported when it evaluates.
    bands.erase(std::lower_bound(bands.begin(), bands.end(), cube.size()[2]), bands.end());
    return bands;
}

template <typename D>
data::GenericData<float>& AlgorithmTree<D>::host_target(const data::IGenericData& values) const
{
    const std::uint64_t* size = values.size();
    // The old buffer is only released by this object when replaced; a cube or node value that
    // still shares it keeps it alive.
    if (!converted_ || !std::equal(size, size + 3, converted_->size()) ||
        converted_->getMemoryLayout() != values.getMemoryLayout()) {
        data::MemoryFactory::FactoryArgs host;
        host.type = data::Host;
        converted_ = data::GenericData<float>::create(size, host, values.get_forceNoFragment(),
                                                      values.getMemoryLayout());
    }
    return *converted_;
}

template <typename D>
template <typename Tree>
std::shared_ptr<const data::Cube> AlgorithmTree<D>::convert_for(const Tree& tree, const data::Cube& cube,
                                                                float factor) const
{
    const std::shared_ptr<const data::IGenericData> values = cube.data();
    const auto* u8 = dynamic_cast<const data::GenericData<const unsigned char>*>(values.get());
    const auto* u16 = dynamic_cast<const data::GenericData<const unsigned short>*>(values.get());
    // The loop below indexes host memory as pixel times channels plus band, which holds only for
    // the interleaved layout.
    if ((u8 == nullptr && u16 == nullptr) || values->getMemoryLayout() != data::RowColumnChannel ||
        common::cudaUse(false)) {
        return convertInputCube<float>(cube, factor);
    }
    const std::uint64_t* size = values->size();
    const std::uint64_t pixels = size[0] * size[1];
    const std::uint64_t channels = size[2];
    const std::optional<std::vector<std::uint32_t>> bands = tree.cube_bands(cube);
    // Channel by channel is the slower loop: it pays only while it skips most of the channels.
    if (!bands || bands->size() * 4 > channels) {
        return convertInputCube<float>(cube, factor);
    }
    data::GenericData<float>& target = host_target(*values);
    auto* out = static_cast<float*>(target.memory()->get_mutable());
    // Integers times 1 or 16 are exact in float: the same values as the conversion of every channel.
    const auto convert = [&](const auto* in) {
        // Blocks are ranges of whole pixels, so no two of them write the same element.
        run_in_blocks(pixels, min_block_values / 16, [&](std::uint64_t first, std::uint64_t last) {
            for (std::uint64_t p = first; p < last; ++p) {
                for (const std::uint32_t band : *bands) {
                    out[p * channels + band] = static_cast<float>(in[p * channels + band]) * factor;
                }
            }
        });
    };
    // The guard at the top leaves exactly one of the two pointers set.
    if (u8 != nullptr) {
        convert(static_cast<const unsigned char*>(values->get_const_anonymous()));
    } else {
        convert(static_cast<const unsigned short*>(values->get_const_anonymous()));
    }
    // The cube shares converted_ instead of copying it, so it must be evaluated before the next
    // host conversion overwrites the values.
    return std::make_shared<const data::Cube>(
        converted_, std::make_shared<const std::vector<std::uint32_t>>(*cube.wavelengths_nm()), cube.capture_mode(),
        cube.bit_depth());
}

template <typename D>
template <typename U>
std::shared_ptr<const data::Cube> AlgorithmTree<D>::convertInputCube(const data::Cube& cube, float factor) const
{
    static_assert(std::is_same_v<U, float>, "plug-ins compute on float values");
    const std::shared_ptr<const data::IGenericData> values = cube.data();
    std::shared_ptr<data::IGenericData> converted;
    // Read once, so that the conversion and the later move to GPU memory follow the same decision.
    const bool cuda = common::cudaUse(false);
    if (cuda) {
        converted = cuda::computation::convertTo<float>(values, factor);
    } else {
        const cv::Mat source = values->to_mat_const();
        const cv::Mat target = host_target(*values)._getMatHeader();
        // Passed separately because the matrix header may not tell unsigned 32-bit integers from
        // signed ones.
        const bool unsigned_32 = dynamic_cast<const data::GenericData<const unsigned int>*>(values.get()) != nullptr;
        // Element by element: blocks of rows give the same values as the whole.
        const auto row_values = static_cast<std::uint64_t>(source.cols) * static_cast<std::uint64_t>(source.channels());
        // The minimum block size is turned from values into rows; the lower bound of 1 avoids a
        // division by zero for a cube without columns or channels.
        run_in_blocks(static_cast<std::uint64_t>(source.rows),
                      min_block_values / std::max<std::uint64_t>(row_values, 1),
                      [&](std::uint64_t first, std::uint64_t last) {
                          const auto rows = cv::Range(static_cast<int>(first), static_cast<int>(last));
                          // A header onto the rows of target, not a copy: what is written to it
                          // lands in the conversion buffer.
                          cv::Mat block = target.rowRange(rows);
                          data::detail::convert_elements(source.rowRange(rows), unsigned_32, block, false,
                                                         static_cast<double>(factor));
                      });
        converted = converted_;
    }
    if (cuda && converted->getMemoryType() != data::CudaOptimized) {
        data::MemoryFactory::FactoryArgs gpu;
        gpu.type = data::CudaOptimized;
        converted->moveTo(gpu);
    }
    return std::make_shared<const data::Cube>(
        std::move(converted), std::make_shared<const std::vector<std::uint32_t>>(*cube.wavelengths_nm()),
        cube.capture_mode(), cube.bit_depth());
}

template <typename D>
return_t AlgorithmTree<D>::evaluate(const data::Cube* cube) const
{
    if (cube == nullptr) {
        throw common::exception_unspecified(translate("Cannot operate with empty cube."), 1);
    }
    const data::IGenericData* values = cube->data().get();
    const auto unsupported = [] {
        return common::exception_unspecified(translate("Failed to use user plug-in. Unsupported cube format."), 1);
    };
    if (values == nullptr || !*values) {
        throw unsupported();
    }
    // Only read-only data, as measurements hold it; a writable buffer of the same element type is refused.
    if (dynamic_cast<const data::GenericData<const unsigned char>*>(values) != nullptr) {
        // A value of 255 reaches the nodes as 4080. The temporary cube lives until the end of the
        // full expression, so the raw pointer stays valid throughout evaluate.
        return tree_uchar_.evaluate(convert_for(tree_uchar_, *cube, 16.0F).get());
    }
    if (dynamic_cast<const data::GenericData<const unsigned short>*>(values) != nullptr) {
        return tree_ushort_.evaluate(convert_for(tree_ushort_, *cube, 1.0F).get());
    }
    if (dynamic_cast<const data::GenericData<const unsigned int>*>(values) != nullptr) {
        const auto converted = convertInputCube<float>(*cube, 1.0F);
        return common::cudaUse(false) ? tree_float_.evaluate(converted.get()) : tree_uint_.evaluate(converted.get());
    }
    if (dynamic_cast<const data::GenericData<const float>*>(values) != nullptr) {
        return tree_float_.evaluate(convertInputCube<float>(*cube, 1.0F).get());
    }
    throw unsupported();
}

// Each tree parses the element for itself and has its own nodes, blocks and remembered format, so
// cubes of alternating element types do not disturb each other's format check.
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
// Instantiating the class does not instantiate its member templates, so this one is named
// separately for callers in other translation units.
template std::shared_ptr<const data::Cube> AlgorithmTree<unsigned char>::convertInputCube<float>(const data::Cube&,
                                                                                                 float) const;
}  // namespace halvex::userplugin
