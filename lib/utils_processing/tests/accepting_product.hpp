#pragma once
// A camera-line module for the processing tests: accepts every reference and, in every cube mode, stores a stand-in
// cube (a text item under the cube's name), since processing that leaves no new cube fails.
#include <memory>

#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/string_data.hpp>

#include "factory_test_support.hpp"

namespace halvex::processing::testing {
class AcceptingProduct : public test::TestProduct {
public:
    bool processCalibration(std::shared_ptr<data::Measurement>&, data::CalibrationType::CalibrationType,
                            const data::Measurement*) const override
    {
        return true;
    }
    void cubalize_raw(std::shared_ptr<data::Measurement>& m, const data::Measurement*) const override { cube(m); }
    void cubalize_ds(std::shared_ptr<data::Measurement>& m, const data::Measurement*,
                     const data::Measurement*) const override
    {
        cube(m);
    }
    void cubalize_ref(std::shared_ptr<data::Measurement>& m, const data::Measurement*, const data::Measurement*,
                      const data::Measurement*, const data::Measurement*) const override
    {
        cube(m);
    }
    void cubalize_sprad(std::shared_ptr<data::Measurement>& m, const data::Measurement*, const data::Measurement*,
                        const data::Measurement*, const data::Measurement*) const override
    {
        cube(m);
    }

private:
    static void cube(std::shared_ptr<data::Measurement>& m)
    {
        m->del_Data(data::literals::cube_name);
        m->addDataElement(data::literals::cube_name, {std::make_shared<data::StringData>("cube")});
    }
};
}  // namespace halvex::processing::testing
