/*
 * Averages a run of neighbouring bands into a one-channel float image, on the GPU or with OpenCV
 * on the CPU. The constructor reads the wavelength limits and builds the optional operand;
 * evaluate fetches the input, turns the limits into band indices and fills the result. Result,
 * band window and stale flag are cached in mutable members. A finished result is returned again
 * until invalidateBuffers marks the node stale, so that call has to come before an evaluation that
 * should see new data.
 */
#include "fast_mono_node.hpp"

#include <opencv2/core.hpp>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/computation/set_to.hpp>
#include <halvex/cuda/userplugin/mono_kernel.hpp>

#include "band_window.hpp"
#include "document_lookup.hpp"
#include "expression_factory.hpp"

namespace halvex::userplugin {
namespace {
// The integer text of the input `attribute` names, which must be of type `type`.
int linked_integer(const pugi::xml_node& root, const pugi::xml_node& element, const char* attribute, const char* type)
{
    // Text that is empty or not a number reads as 0, not as the -1 that stands for an absent
    // attribute.
    return linked_input(root, element, "FastMono", attribute, type).text().as_int(0);
}
}  // namespace

template <typename V, typename T>
FastMono<V, T>::FastMono(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    if (element.attribute("wl_min")) {
        wl_min_ = linked_integer(root, element, "wl_min", "wavelength");
    }
    if (element.attribute("wl_max")) {
        wl_max_ = linked_integer(root, element, "wl_max", "wavelength");
    }
    if (element.attribute("normalize")) {
        normalize_ = linked_integer(root, element, "normalize", "scalar") != 0;
    }
    // Just the first child becomes the operand; further children are ignored. Without a child
    // pugixml returns an empty node, which tests false, and the cube itself is the input.
    if (const pugi::xml_node child = element.first_child()) {
        operand_ = expression_factory<V, T>(root, child, storage);
    }
}

template <typename V, typename T>
FastMono<V, T>::~FastMono() = default;

template <typename V, typename T>
std::string FastMono<V, T>::to_string() const
{
    return "Mono CUDA (from=" + std::to_string(wl_min_) + " to=" + std::to_string(wl_max_) + ")";
}

namespace {
/// The CPU grey image: the window's bands added band by band, divided by their count, then scaled.
void mono_on_cpu(const data::GenericData<float>& input, data::GenericData<float>& result, unsigned int lo,
                 unsigned int hi, bool normalize)
{
    const cv::Mat bands = input.to_mat_const();
    // This header writes straight into the result's buffer. It must be cleared first because the
    // loop accumulates and the buffer may still hold the previous image.
    cv::Mat sum = result._getMatHeader();
    sum.setTo(0);
    cv::Mat band;
    // Both ends are included, so the caller must pass lo <= hi with hi below the band count;
    // evaluate guarantees this through selection_valid_.
    for (unsigned int i = lo; i <= hi; ++i) {
        cv::extractChannel(bands, band, static_cast<int>(i));
        cv::add(sum, band, sum);
    }
    // Type -1 keeps the element type, so OpenCV works in place and the header keeps pointing at
    // the result. For bands 10 to 14 the factor is 1/5.
    sum.convertTo(sum, -1, 1.0 / static_cast<float>(hi - lo + 1), 0.0);
    // Without normalising, a band mean of 5000 becomes 127.5. With it, the factor is the wanted
    // mean divided by the mean the image has now.
    const double alpha = normalize ? cuda::userplugin::normScaleFact() / cv::mean(sum)[0] : 0.0255;
    sum.convertTo(sum, -1, alpha, 0.0);
}
}  // namespace

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> FastMono<V, T>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    // cube_changed is not looked at before this test: a node that is not stale returns its old
    // result even for a new cube.
    if (!this->dirty_) {
        return this->result_;
    }
    const std::shared_ptr<const ExpressionData<V>> input = operand_ ? operand_->evaluate(cube, cube_changed)
                                                                    : std::make_shared<const ExpressionData<V>>(cube);
    // A new cube may have other extents, so it gets a new image and holders of the old one keep
    // theirs. With the same cube the buffer is reused, and an image returned earlier is
    // overwritten.
    if (cube_changed || !this->result_) {
        const std::uint64_t shape[3] = {input->size()[0], input->size()[1], 1};
        this->result_ = std::make_shared<ExpressionData<V>>(shape, true);
    }
    // A window kept from a cube of another format could reach past this one's bands: it is looked up again.
    if (!window_ || !selection_valid_ || cube_changed) {
        const std::vector<unsigned int>& wavelengths = input->get_wavelengths();
        const auto bands = nearest_bands(wavelengths, wl_min_, wl_max_, half_spacing_limit(wavelengths));
        data::MemoryFactory::FactoryArgs args;
        args.type = data::CudaOptimized;
        window_ = data::GenericData<unsigned int>::create(1, 2, 1, args);
        // Without a match the window becomes {1, 0}, an inverted range that selects nothing,
        // whereas {0, 0} would mean band 0.
        window_->at(0, 0, 0) = bands ? static_cast<unsigned int>(bands->first) : 1;
        window_->at(1, 0, 0) = bands ? static_cast<unsigned int>(bands->last) : 0;
        // One far end is tolerated and uses its nearest band; two far ends are not. With 10 bands,
        // {3, 9} passes and {3, 10} fails.
        selection_valid_ = bands && !(bands->first_far && bands->last_far) && bands->first <= bands->last &&
                           bands->last < input->size()[2];
        if (!selection_valid_) {
            log_warning(translate("Invalid wavelength selection for plugin Mono!"), "vurex_libs");
        } else if (common::cudaUse(false)) {
            // The two indices were written from the host, so they are synchronised before the
            // kernel uses them. An invalid window is not passed to the kernel and needs no
            // transfer.
            window_->synchronize(false);
        }
    }
    const auto& result = this->result_->buffer();
    if (common::cudaUse(false)) {
        if (selection_valid_) {
            cuda::userplugin::runFastMonoKernel(input->get_gendata(), result, window_, normalize_);
        } else {
            cuda::computation::setTo(result, 0);
        }
    } else if (selection_valid_) {
        mono_on_cpu(*input->buffer(), *result, window_->at(0, 0, 0), window_->at(1, 0, 0), normalize_);
    } else {
        result->_getMatHeader().setTo(0);
    }
    // Cleared last, so an exception above leaves the node stale and the next call computes again.
    this->dirty_ = false;
    return this->result_;
}

template <typename V, typename T>
void FastMono<V, T>::invalidateBuffers() const
{
    // The image and the window are kept, so the next evaluation with the same cube needs no new
    // allocation.
    this->dirty_ = true;
    if (operand_) {
        operand_->invalidateBuffers();
    }
}

template class FastMono<float, unsigned char>;
template class FastMono<float, unsigned short>;
template class FastMono<float, unsigned int>;
template class FastMono<float, float>;
}  // namespace halvex::userplugin
