#pragma once
// Modules and documents for the calibration tests: a product that records its creations, a stand-in device, and
// the smallest calibration document with room for the parts a test adds.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/data/types/product_data.hpp>
#include <halvex/mods/host_factory.hpp>
#include <halvex/mods/product.hpp>

#include <halvex/test/recording_sink.hpp>

namespace halvex::test {
/// A camera-line module that does nothing; its date is fixed so a test can compare it.
class TestProduct : public mods::IProduct {
public:
    static inline const std::chrono::system_clock::time_point date{std::chrono::hours(24 * 365)};

    std::shared_ptr<const data::ProductData> get_ProductData() const override
    {
        return std::make_shared<const data::ProductData>("test", "0");
    }
    void calcPreview(std::shared_ptr<data::Measurement>&, const data::Measurement*) const override {}
    void cubalize_raw(std::shared_ptr<data::Measurement>&, const data::Measurement*) const override {}
    void cubalize_ds(std::shared_ptr<data::Measurement>&, const data::Measurement*,
                     const data::Measurement*) const override
    {
    }
    void cubalize_ref(std::shared_ptr<data::Measurement>&, const data::Measurement*, const data::Measurement*,
                      const data::Measurement*, const data::Measurement*) const override
    {
    }
    void cubalize_sprad(std::shared_ptr<data::Measurement>&, const data::Measurement*, const data::Measurement*,
                        const data::Measurement*, const data::Measurement*) const override
    {
    }
    const std::chrono::system_clock::time_point& getCalibrationDate() const override { return date; }
    const std::chrono::system_clock::time_point* getRadiometricCalib() const override { return nullptr; }
    bool processCalibration(std::shared_ptr<data::Measurement>&, data::CalibrationType::CalibrationType,
                            const data::Measurement*) const override
    {
        return false;
    }
    bool calcDistanceCalib(double, std::shared_ptr<data::Measurement>&) const override { return false; }
    data::AutoExposureMetrics calcExposureMetrics(std::shared_ptr<data::Measurement>&) const override
    {
        return {0.0, 0.0};
    }
};

inline std::shared_ptr<mods::IProduct> make_test_product(const pugi::xml_node&)
{
    return std::shared_ptr<mods::IProduct>(new TestProduct, &data::ForeignDelete::static_release);
}

/// The calibration never calls a device, so a stand-in only needs an identity: the address of a text holding the
/// element's "displayName", which `device_name` reads back.
inline std::shared_ptr<mods::IDevice> make_stand_in_device(const pugi::xml_node& node)
{
    auto name = std::make_shared<std::string>(node.attribute("displayName").as_string());
    return std::shared_ptr<mods::IDevice>(name, reinterpret_cast<mods::IDevice*>(name.get()));
}
inline std::string device_name(const std::shared_ptr<mods::IDevice>& device)
{
    return *reinterpret_cast<const std::string*>(device.get());
}

/// A calibration document whose product uses `plugin`, with `body` after the product element.
inline std::string calibration_document(const std::string& body, const std::string& plugin = "TestProduct")
{
    return "<configuration><product plugin=\"" + plugin +
           "\" displayName=\"Cam\"><property id=\"serialNumber\" value=\"42\"/></product>" + body + "</configuration>";
}

}  // namespace halvex::test
