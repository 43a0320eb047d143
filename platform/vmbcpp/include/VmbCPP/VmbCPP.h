#pragma once
// Stand-in for the VmbCPP calls the Allied Vision driver makes, written from what the driver needs of them. Every
// call answers an error code, 0 for success. Only the driver's one private header includes this, so
// VUREX_VMBCPP_SDK_DIR can put the vendor API in its place. Tests build the camera world through vmbcpp_sim.hpp.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vmbcpp_sim::detail {
struct CameraState;
struct FrameState;
}  // namespace vmbcpp_sim::detail

namespace VmbCPP {

template <class T>
using shared_ptr = std::shared_ptr<T>;

using VmbInt64_t = std::int64_t;
using VmbUint64_t = std::uint64_t;
using VmbUint32_t = std::uint32_t;
using VmbUchar_t = unsigned char;
using VmbPixelFormatType = std::uint32_t;

/// 0 and -5 are what the driver tells apart; the other codes are the stand-in's own.
enum VmbErrorType : int {
    VmbErrorSuccess = 0,
    VmbErrorInternalFault = -1,
    VmbErrorApiNotStarted = -2,
    VmbErrorNotFound = -3,
    VmbErrorBadHandle = -4,
    VmbErrorDeviceNotOpen = -5,
    VmbErrorInvalidAccess = -6,
    VmbErrorBadParameter = -7,
    VmbErrorWrongType = -12,
    VmbErrorInvalidValue = -13,
    VmbErrorInvalidCall = -14,
    VmbErrorNoDriver = -16,
    VmbErrorBusy = -19,
};

enum VmbAccessModeType : int {
    VmbAccessModeNone = 0,
    VmbAccessModeFull = 1,
    VmbAccessModeRead = 2,
};

enum UpdateTriggerType : int {
    UpdateTriggerPluggedIn = 0,
    UpdateTriggerPluggedOut = 1,
    UpdateTriggerOpenStateChanged = 3,
};

enum VmbFrameStatusType : int {
    VmbFrameStatusComplete = 0,
    VmbFrameStatusIncomplete = -1,
};

enum VmbFeatureDataType : int {
    VmbFeatureDataUnknown = 0,
    VmbFeatureDataInt = 1,
    VmbFeatureDataFloat = 2,
    VmbFeatureDataEnum = 3,
    VmbFeatureDataString = 4,
    VmbFeatureDataBool = 5,
    VmbFeatureDataCommand = 6,
};

enum FrameAllocationMode : int {
    FrameAllocation_AnnounceFrame = 0,
    FrameAllocation_AllocAndAnnounceFrame = 1,
};

struct VmbVersionInfo_t {
    VmbUint32_t major = 0;
    VmbUint32_t minor = 0;
    VmbUint32_t patch = 0;
};

class Camera;
class Frame;

/// One camera feature, addressed by its GenICam name.
class Feature {
public:
    VmbErrorType GetName(std::string& name) const;
    VmbErrorType GetDataType(VmbFeatureDataType& type) const;
    VmbErrorType IsWritable(bool& writable) const;
    VmbErrorType GetValue(bool& value) const;
    VmbErrorType GetValue(VmbInt64_t& value) const;
    VmbErrorType GetValue(double& value) const;
    VmbErrorType GetValue(std::string& value) const;
    /// The entries of an enumeration.
    VmbErrorType GetValues(std::vector<std::string>& values) const;
    VmbErrorType SetValue(bool value);
    VmbErrorType SetValue(VmbInt64_t value);
    VmbErrorType SetValue(double value);
    VmbErrorType SetValue(const char* value);
    VmbErrorType RunCommand();

    Feature(std::shared_ptr<vmbcpp_sim::detail::CameraState> camera, std::string name);

private:
    std::shared_ptr<vmbcpp_sim::detail::CameraState> camera_;
    std::string name_;
};
using FeaturePtr = shared_ptr<Feature>;

class FeatureContainer {
public:
    virtual ~FeatureContainer() = default;
    VmbErrorType GetFeatureByName(const char* name, FeaturePtr& feature);

protected:
    explicit FeatureContainer(std::shared_ptr<vmbcpp_sim::detail::CameraState> camera);
    std::shared_ptr<vmbcpp_sim::detail::CameraState> camera_;
};

/// One delivered image. It comes back to the camera only through Camera::QueueFrame.
class Frame {
public:
    VmbErrorType GetReceiveStatus(VmbFrameStatusType& status) const;
    VmbErrorType GetFrameID(VmbUint64_t& id) const;
    VmbErrorType GetWidth(VmbUint32_t& width) const;
    VmbErrorType GetHeight(VmbUint32_t& height) const;
    VmbErrorType GetPixelFormat(VmbPixelFormatType& format) const;
    VmbErrorType GetImage(VmbUchar_t*& image) const;
    VmbErrorType GetTimestamp(VmbUint64_t& ticks) const;
    /// Bytes of image data the camera wrote, so a short frame can be refused before it is read.
    VmbErrorType GetFilledSize(VmbUint32_t& bytes) const;

    explicit Frame(std::shared_ptr<vmbcpp_sim::detail::FrameState> state);
    const std::shared_ptr<vmbcpp_sim::detail::FrameState>& state() const { return state_; }

private:
    std::shared_ptr<vmbcpp_sim::detail::FrameState> state_;
};
using FramePtr = shared_ptr<Frame>;

/// Receives the frames of one camera on the API's delivery thread of that camera.
class IFrameObserver {
public:
    virtual ~IFrameObserver() = default;
    virtual void FrameReceived(const FramePtr frame) = 0;

protected:
    explicit IFrameObserver(shared_ptr<Camera> camera) : m_pCamera(std::move(camera)) {}
    shared_ptr<Camera> m_pCamera;
};
using IFrameObserverPtr = shared_ptr<IFrameObserver>;

class Camera : public FeatureContainer {
public:
    VmbErrorType GetID(std::string& id) const;
    VmbErrorType GetModel(std::string& model) const;
    VmbErrorType GetSerialNumber(std::string& serial) const;
    VmbErrorType Open(VmbAccessModeType access);
    VmbErrorType Close();
    /// Announces `count` frames, queues them all and starts delivering to `observer`.
    VmbErrorType StartContinuousImageAcquisition(int count, const IFrameObserverPtr& observer,
                                                 FrameAllocationMode mode = FrameAllocation_AnnounceFrame);
    /// Returns once a running FrameReceived has returned (unless called from it).
    VmbErrorType StopContinuousImageAcquisition();
    VmbErrorType QueueFrame(const FramePtr& frame);
    VmbErrorType EndCapture();
    VmbErrorType FlushQueue();
    VmbErrorType RevokeAllFrames();

    explicit Camera(std::shared_ptr<vmbcpp_sim::detail::CameraState> state);
};
using CameraPtr = shared_ptr<Camera>;
using CameraPtrVector = std::vector<CameraPtr>;

/// Told on the API's notification thread when a camera is plugged in or out.
class ICameraListObserver {
public:
    virtual ~ICameraListObserver() = default;
    virtual void CameraListChanged(CameraPtr camera, UpdateTriggerType reason) = 0;
};
using ICameraListObserverPtr = shared_ptr<ICameraListObserver>;

class VmbSystem {
public:
    static VmbSystem& GetInstance();
    /// Fails where the vendor runtime is missing (the stand-in's default world).
    VmbErrorType QueryVersion(VmbVersionInfo_t& version) const;
    VmbErrorType Startup();
    VmbErrorType Shutdown();
    VmbErrorType GetCameras(CameraPtrVector& cameras);
    VmbErrorType GetCameraByID(const char* id, CameraPtr& camera);
    VmbErrorType RegisterCameraListObserver(const ICameraListObserverPtr& observer);
    /// Returns once a running CameraListChanged of that observer has returned (unless called from it).
    VmbErrorType UnregisterCameraListObserver(const ICameraListObserverPtr& observer);

private:
    VmbSystem() = default;
};

}  // namespace VmbCPP
