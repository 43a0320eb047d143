// A C++ application of the installed libvurex.so: it catches the core's exceptions by their base class and
// instantiates a data-container template, both of which reach the library's type information and virtual
// tables; it calls exported function templates of the core and the schema accessors outside its namespace.
// Arguments: a settings directory and a working directory. Exits with 0 when every check passed.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vurex.h>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/exceptions.hpp>
// Headers of the GPU operations: they name CUDA streams, and compile without any CUDA runtime header.
#include <halvex/cuda/computation/convert_to.hpp>
#include <halvex/cuda/computation/range.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace {
int failures = 0;

void expect(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

void bad_load_throws_a_core_exception(const std::string& work)
{
    const std::string path = work + "/not_a_measurement.qv3";
    std::ofstream(path, std::ios::binary) << "no measurement file";
    bool caught = false;
    try {
        const halvex::data::Measurement measurement(path, true);
    } catch (const halvex::common::exception_base& error) {
        caught = !std::string(error.what()).empty();
    }
    expect(caught, "a bad load throws an exception_base with a message");
}

void data_container_template()
{
    using item_type = halvex::data::GenericData<std::uint16_t>;
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::Host;
    args.zeroInit = true;
    const auto item = item_type::create(2, 3, 1, args);
    item->at(2, 1, 0) = 513;
    const std::shared_ptr<halvex::data::IGenericData> base = item;
    const auto back = std::dynamic_pointer_cast<item_type>(base);
    expect(back != nullptr && back->at(2, 1, 0) == 513 && base->getRows() == 2 && base->getColumns() == 3,
           "a GenericData<uint16_t> keeps its values and its type behind IGenericData");
    bool caught = false;
    try {
        (void)item->at(3, 0, 0);
    } catch (const halvex::common::exception_base&) {
        caught = true;
    }
    expect(caught, "an index past the columns throws an exception_base");
}

void userplugin_schema_text()
{
    const std::string text(get_embedded_ressource__userplugin_xsd(), get_embedded_ressource__userplugin_xsd_len());
    expect(text.rfind("\xEF\xBB\xBF<?xml", 0) == 0, "the user plug-in schema: a byte-order mark, then XML");
}

/// Refused before any GPU work, on every machine: the calls only have to reach the library.
void range_dispatch_stages()
{
    namespace computation = halvex::cuda::computation;
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::Host;
    args.zeroInit = true;
    const auto in = halvex::data::GenericData<float>::create(2, 2, 3, args);
    const auto out = halvex::data::GenericData<float>::create(2, 2, 1, args);
    const auto refused = [](auto&& call) {
        try {
            call();
        } catch (const halvex::common::exception_base&) {
            return true;
        }
        return false;
    };
    expect(refused([&] {
               computation::impl::compute_range_partial<float>(in, nullptr, {0, 1}, std::nullopt,
                                                               computation::RangeType::sum);
           }),
           "compute_range_partial refuses a null output");
    expect(refused([&] {
               computation::impl::compute_range_specific<float, float>(in, out, {0, 1}, std::nullopt,
                                                                       computation::RangeType::sum);
           }),
           "compute_range_specific refuses host buffers");
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <settings directory> <working directory>\n", argv[0]);
        return 2;
    }
    expect(vurex_init(argv[1], 2) == VUREX_STATUS_OK, "vurex_init");
    bad_load_throws_a_core_exception(argv[2]);
    data_container_template();
    userplugin_schema_text();
    range_dispatch_stages();
    expect(vurex_shutdown() == VUREX_STATUS_OK, "vurex_shutdown");
    if (failures == 0) {
        std::printf("C++ application: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}
