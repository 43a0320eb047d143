// Frame: what the camera wrote into one delivered frame.
#include "world.hpp"

namespace VmbCPP {

using vmbcpp_sim::detail::FrameState;

Frame::Frame(std::shared_ptr<FrameState> state) : state_(std::move(state))
{
}

// A frame's fields change only while it is queued, never while the observer holds it, so reads take no lock.

VmbErrorType Frame::GetReceiveStatus(VmbFrameStatusType& status) const
{
    status = state_->status;
    return VmbErrorSuccess;
}

VmbErrorType Frame::GetFrameID(VmbUint64_t& id) const
{
    id = state_->id;
    return VmbErrorSuccess;
}

VmbErrorType Frame::GetWidth(VmbUint32_t& width) const
{
    width = state_->width;
    return VmbErrorSuccess;
}

VmbErrorType Frame::GetHeight(VmbUint32_t& height) const
{
    height = state_->height;
    return VmbErrorSuccess;
}

VmbErrorType Frame::GetPixelFormat(VmbPixelFormatType& format) const
{
    format = state_->format;
    return VmbErrorSuccess;
}

VmbErrorType Frame::GetImage(VmbUchar_t*& image) const
{
    if (state_->image_fails) {
        return VmbErrorInternalFault;
    }
    image = state_->image.data();
    return VmbErrorSuccess;
}

VmbErrorType Frame::GetTimestamp(VmbUint64_t& ticks) const
{
    ticks = state_->timestamp;
    return VmbErrorSuccess;
}

VmbErrorType Frame::GetFilledSize(VmbUint32_t& bytes) const
{
    bytes = static_cast<VmbUint32_t>(state_->filled);
    return VmbErrorSuccess;
}

}  // namespace VmbCPP
