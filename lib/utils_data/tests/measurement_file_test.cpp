// Measurement files: round trips of every item kind, the safe save, and untrusted input.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <halvex/data/fb/measurement_file_generated.h>
#include <halvex/data/measurement_file.hpp>

#include "measurement_test_support.hpp"
#include "test_support.hpp"

namespace halvex::data::testing {
namespace {

namespace fs = std::filesystem;

// Copies the raw storage, so buffers of any element type can be compared byte for byte. This also
// tells apart values that compare equal but are stored differently, such as 0.0 and -0.0.
std::vector<std::uint8_t> bytes_of(const IGenericData& item)
{
    const auto* p = static_cast<const std::uint8_t*>(item.get_const_anonymous());
    return std::vector<std::uint8_t>(p, p + item.totalBytes());
}

void expect_same_buffer(const IGenericData& a, const IGenericData& b, const std::string& name)
{
    SCOPED_TRACE(name);
    // typeid on a reference to a polymorphic object gives its real class, so a float buffer that
    // came back as const float, or as another type of the same size, is noticed here.
    EXPECT_EQ(std::string(typeid(a).name()), std::string(typeid(b).name())) << "element type lost";
    EXPECT_EQ(a.getColumns(), b.getColumns());
    EXPECT_EQ(a.getRows(), b.getRows());
    EXPECT_EQ(a.getChannels(), b.getChannels());
    EXPECT_EQ(a.getMemoryLayout(), b.getMemoryLayout());
    EXPECT_EQ(bytes_of(a), bytes_of(b));
}

// Compares every item of `expected` with `actual`, field by field and byte for byte.
void expect_same_items(const Measurement& expected, const Measurement& actual)
{
    // Equal sizes, together with every expected name being found below, rule out extra items in
    // `actual`. An ASSERT leaves just this function; the calling test goes on but is marked as
    // failed.
    ASSERT_EQ(expected.getData().size(), actual.getData().size());
    for (const auto& [name, elements] : expected.getData()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(actual.has_tag(name));
        const auto& others = actual.getData().at(name);
        ASSERT_EQ(elements.size(), others.size());
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const IData* a = elements[i].get();
            const IData* b = others[i].get();
            // The kind is taken from the expected item, and the loaded one must cast to the same
            // kind; a null result means that the kind was lost. An item kind added to the test
            // data needs its own branch here, or it ends in the failure at the bottom.
            if (const auto* buffer = dynamic_cast<const IGenericData*>(a)) {
                const auto* other = dynamic_cast<const IGenericData*>(b);
                ASSERT_NE(other, nullptr);
                expect_same_buffer(*buffer, *other, name);
                // Compared here and not in expect_same_buffer, which also serves the buffer inside
                // a cube, where this flag is not checked.
                EXPECT_EQ(buffer->get_forceNoFragment(), other->get_forceNoFragment());
            } else if (const auto* proc = dynamic_cast<const ProcDataGen*>(a)) {
                const auto* other = dynamic_cast<const ProcDataGen*>(b);
                ASSERT_NE(other, nullptr);
                expect_same_buffer(*proc->cube()->data(), *other->cube()->data(), name);
                // Both sides are dereferenced to compare the wavelength lists themselves; the
                // pointers differ, since the loaded cube has its own list.
                EXPECT_EQ(*proc->cube()->wavelengths_nm(), *other->cube()->wavelengths_nm());
                EXPECT_EQ(proc->cube()->capture_mode(), other->cube()->capture_mode());
                EXPECT_EQ(proc->cube()->bit_depth(), other->cube()->bit_depth());
            } else if (const auto* info = dynamic_cast<const CamDataInfo*>(a)) {
                const auto* o = dynamic_cast<const CamDataInfo*>(b);
                ASSERT_NE(o, nullptr);
                // Fields are compared exactly, without a tolerance: the file has to give back each
                // number unchanged.
                EXPECT_EQ(info->capture_time, o->capture_time);
                EXPECT_EQ(info->integration_time_ms, o->integration_time_ms);
                EXPECT_EQ(info->gain, o->gain);
                EXPECT_EQ(info->bit_depth, o->bit_depth);
                EXPECT_EQ(info->temperature, o->temperature);
                EXPECT_EQ(info->width, o->width);
                EXPECT_EQ(info->height, o->height);
                EXPECT_EQ(info->sensor_type, o->sensor_type);
                EXPECT_EQ(info->driver_name, o->driver_name);
                EXPECT_EQ(info->user_field, o->user_field);
                EXPECT_EQ(info->averaged_frames, o->averaged_frames);
                EXPECT_EQ(info->frame_id, o->frame_id);
                EXPECT_EQ(info->pixel_format, o->pixel_format);
                EXPECT_EQ(info->binning, o->binning);
            } else if (const auto* text = dynamic_cast<const StringData*>(a)) {
                const auto* o = dynamic_cast<const StringData*>(b);
                ASSERT_NE(o, nullptr);
                EXPECT_EQ(text->get_string(), o->get_string());
                EXPECT_EQ(text->getDataPersistancy(), o->getDataPersistancy());
            } else if (const auto* ref = dynamic_cast<const MeasurementRefData*>(a)) {
                const auto* o = dynamic_cast<const MeasurementRefData*>(b);
                ASSERT_NE(o, nullptr);
                EXPECT_EQ(ref->get_name(), o->get_name());
                EXPECT_EQ(ref->get_folder(), o->get_folder());
                EXPECT_EQ(ref->get_time(), o->get_time());
            } else if (const auto* sref = dynamic_cast<const SessionRefData*>(a)) {
                const auto* o = dynamic_cast<const SessionRefData*>(b);
                ASSERT_NE(o, nullptr);
                EXPECT_EQ(sref->get_name(), o->get_name());
                EXPECT_EQ(sref->get_path(), o->get_path());
                EXPECT_EQ(sref->get_time(), o->get_time());
                EXPECT_EQ(sref->get_index(), o->get_index());
            } else if (const auto* gps = dynamic_cast<const GPSData*>(a)) {
                const auto* o = dynamic_cast<const GPSData*>(b);
                ASSERT_NE(o, nullptr);
                EXPECT_EQ(gps->get_longitude(), o->get_longitude());
                EXPECT_EQ(gps->get_latitude(), o->get_latitude());
                EXPECT_EQ(gps->get_altitude(), o->get_altitude());
                EXPECT_EQ(gps->get_time(), o->get_time());
            } else if (const auto* spectrum = dynamic_cast<const PointSpectrumData*>(a)) {
                const auto* o = dynamic_cast<const PointSpectrumData*>(b);
                ASSERT_NE(o, nullptr);
                EXPECT_EQ(spectrum->get_wavelengths(), o->get_wavelengths());
                EXPECT_EQ(spectrum->get_values(), o->get_values());
                EXPECT_EQ(spectrum->get_time(), o->get_time());
                EXPECT_EQ(spectrum->get_load_level(), o->get_load_level());
            } else if (const auto* profile = dynamic_cast<const ProfileData*>(a)) {
                const auto* o = dynamic_cast<const ProfileData*>(b);
                ASSERT_NE(o, nullptr);
                EXPECT_EQ(profile->get_name(), o->get_name());
                EXPECT_EQ(profile->get_id(), o->get_id());
                EXPECT_EQ(profile->steps(), o->steps());
            } else {
                // Keeps a new kind of item from passing without any comparison.
                ADD_FAILURE() << "unexpected item kind";
            }
        }
    }
}

// Leaves out the name, the folder and the capture modes. The modes depend on whether the images
// were loaded, so the tests check them on their own.
void expect_same_metadata(const Measurement& a, const Measurement& b)
{
    EXPECT_EQ(a.get_integrationTime(), b.get_integrationTime());
    EXPECT_EQ(a.getAssemblyData()->version(), b.getAssemblyData()->version());
    EXPECT_EQ(a.getAssemblyData()->architecture(), b.getAssemblyData()->architecture());
    EXPECT_EQ(a.getAssemblyData()->platform(), b.getAssemblyData()->platform());
    EXPECT_EQ(a.getProductData()->display_name(), b.getProductData()->display_name());
    EXPECT_EQ(a.getProductData()->serial_number(), b.getProductData()->serial_number());
    EXPECT_EQ(a.getCaptureTime(), b.getCaptureTime());
    EXPECT_EQ(a.getFactoryCalibrationDate(), b.getFactoryCalibrationDate());
    EXPECT_EQ(a.getUniqueFactoryFilename(), b.getUniqueFactoryFilename());
    // Stops before the next line dereferences the pointer. The first argument is not checked, so
    // it must be a measurement that has a calibration file.
    ASSERT_NE(b.getCalibFile(), nullptr);
    EXPECT_EQ(*a.getCalibFile(), *b.getCalibFile());
    EXPECT_EQ(a.get_radiometric_calibration_date(), b.get_radiometric_calibration_date());
    EXPECT_EQ(a.get_dark_calibration_date(), b.get_dark_calibration_date());
    EXPECT_EQ(a.get_reflectance_calibration_date(), b.get_reflectance_calibration_date());
    EXPECT_EQ(a.get_path_ff(), b.get_path_ff());
    EXPECT_EQ(a.getComment(), b.getComment());
    EXPECT_EQ(a.get_sessionName(), b.get_sessionName());
    EXPECT_EQ(a.get_sequenceNo(), b.get_sequenceNo());
    EXPECT_EQ(a.get_videoNo(), b.get_videoNo());
    EXPECT_EQ(a.get_numAvg(), b.get_numAvg());
    EXPECT_EQ(a.getFrameID(), b.getFrameID());
    EXPECT_EQ(a.get_Capabilities(), b.get_Capabilities());
    EXPECT_EQ(a.get_flag(), b.get_flag());
    EXPECT_EQ(a.getOperatingMode(), b.getOperatingMode());
    EXPECT_EQ(a.getFPS(), b.getFPS());
    EXPECT_EQ(a.getDistance(), b.getDistance());
}

// One way of writing a file; the two switches are independent and the list below covers all four
// combinations.
struct RoundTrip {
    const char* name;
    bool compressed;
    bool fragmented;
};

class MeasurementFileRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(MeasurementFileRoundTrip, KeepsEveryItemAndField)
{
    TempDir dir;
    // save has no parameter for compression and reads this setting instead, so it must be set
    // before the call. It stays in force for later saves in the same process.
    measurement_file::set_compression(GetParam().compressed);
    const auto folder = (dir.path() / "sub" / "folder").string();  // created by save
    const auto original = full_measurement(folder, "m1");
    // The first argument asks for side files, the second allows an existing file to be replaced.
    ASSERT_TRUE(original->save(GetParam().fragmented, false));

    std::vector<fs::path> tiffs;
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << "temporary file left";
        if (entry.path().extension() == ".tiff") {
            tiffs.push_back(entry.path());
        }
    }
    // Every buffer but the two inline-only ones, plus the cube, goes to a side file when fragmented.
    EXPECT_EQ(tiffs.size(), GetParam().fragmented ? 13u : 0u);

    std::ifstream stream(original->getFilePath(), std::ios::binary);
    // Starts as zeros, so a file that is missing or too short fails the comparison with the magic
    // below.
    std::vector<std::uint8_t> head(8);
    stream.read(reinterpret_cast<char*>(head.data()), 8);
    EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "QV3F");
    // The lowest bit of byte 6 is the flag for a compressed record, which lets a reader recognise
    // the format without knowing the current setting.
    EXPECT_EQ(head[6] & 1, GetParam().compressed ? 1 : 0);

    // The second argument asks for the image data too. In the fragmented cases this makes the
    // constructor read the side files next to the main file.
    const Measurement loaded(original->getFilePath(), true);
    EXPECT_EQ(loaded.getName(), "m1");
    EXPECT_EQ(loaded.getContainingFolderPath(), folder);
    expect_same_metadata(*original, loaded);
    expect_same_items(*original, loaded);
    EXPECT_EQ(loaded.get_Mode(), CaptureMode::Cube_Reflectance);
    EXPECT_EQ(loaded.get_Mode_orig(), CaptureMode::Cube_Reflectance);
    EXPECT_TRUE(loaded.getIsPoorMeasurement());
}

INSTANTIATE_TEST_SUITE_P(Modes, MeasurementFileRoundTrip,
                         ::testing::Values(RoundTrip{"plain", false, false}, RoundTrip{"compressed", true, false},
                                           RoundTrip{"fragmented", false, true},
                                           RoundTrip{"compressed_fragmented", true, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(MeasurementFile, WithoutImagesKeepsMetadataAndTheCubeMode)
{
    TempDir dir;
    const auto original = full_measurement(dir.path().string(), "m");
    const auto bytes = measurement_file::encode(*original, false, dir.path().string(), "m");
    // With false as the last argument, the buffers and the cube are left out, while small items
    // such as the camera information and the profile are still read.
    const Measurement loaded(bytes.data(), bytes.size(), dir.path().string(), "m", false);
    expect_same_metadata(*original, loaded);
    EXPECT_FALSE(loaded.has_cube());
    EXPECT_FALSE(loaded.has_tag("u8"));
    EXPECT_TRUE(loaded.has_tag("raw_info"));
    EXPECT_TRUE(loaded.has_tag("profiling"));
    // Without a cube the current mode falls back to Preview, but the original mode still tells
    // what was recorded.
    EXPECT_EQ(loaded.get_Mode(), CaptureMode::Preview);
    EXPECT_EQ(loaded.get_Mode_orig(), CaptureMode::Cube_Reflectance);
}

TEST(MeasurementFile, DecodesBytesAtAnyAlignment)
{
    const auto original = full_measurement("", "m");
    const auto bytes = measurement_file::encode(*original, false, "", "m");
    // One spare byte in front moves the data to an odd address if the vector's storage is aligned.
    // The record holds numbers wider than a byte, so a decoder that reads them in place has to
    // cope with that.
    std::vector<std::uint8_t> shifted(bytes.size() + 1);
    std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    const Measurement loaded(shifted.data() + 1, bytes.size(), "", "m", true);
    expect_same_items(*original, loaded);
}

TEST(MeasurementFile, LargeLoadedBuffersOutliveTheirMeasurement)
{
    // Large buffers of a loaded file share the bytes read; they must stay valid once the measurement is gone.
    TempDir dir;
    for (const bool compressed : {false, true}) {
        measurement_file::set_compression(compressed);
        // Each pass needs its own name: the save below may not overwrite, so it would return false
        // for a file left by the first pass.
        auto m = empty_measurement(dir.path().string(), compressed ? "big_snappy" : "big");
        m->addDataElement("big", {ramp<float>(512, 1024, 1)});  // 2 MiB
        const auto big = m->getData().at("big").front();
        ASSERT_TRUE(m->save(false, false));
        // Declared outside the block so that it is the one thing left of the loaded measurement
        // when the block ends.
        std::shared_ptr<const IData> kept;
        {
            const Measurement loaded(m->getFilePath(), true);
            kept = loaded.getData().at("big").front();
        }
        // Reads every byte of the kept buffer after its measurement is gone, which works just when
        // the buffer itself holds on to the bytes it points into.
        expect_same_buffer(*dynamic_cast<const IGenericData*>(big.get()),
                           *dynamic_cast<const IGenericData*>(kept.get()), "big");
    }
}

TEST(MeasurementFile, LargeMeasurementsSavedFromSeveralThreadsReadBackIntact)
{
    // Records above 4 MiB use the shared record memory that one save hands on to the next.
    TempDir dir;
    // Set once, before the threads start, so that no thread changes it while another one saves.
    measurement_file::set_compression(false);
    constexpr int threads = 4;
    std::vector<std::shared_ptr<Measurement>> measurements;
    for (int t = 0; t < threads; ++t) {
        auto m = empty_measurement(dir.path().string(), "m" + std::to_string(t));
        // For t = 0 this is 1024 * 1280 * 2 values of 2 bytes, 5,242,880 in all; each further
        // thread has 64 rows more. The sizes differ on purpose of the check: memory handed on from
        // one save may be smaller or larger than the next one needs.
        m->addDataElement("frame", {ramp<unsigned short>(1024 + 64 * t, 1280, 2)});  // 5 MiB and more
        measurements.push_back(m);
    }
    {
        // std::jthread joins in its destructor, so the end of this block waits for all saves
        // before the files are read back.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            // Each thread captures its own shared pointer and writes its own file name, so the
            // threads share nothing but what save uses inside.
            workers.emplace_back([m = measurements[static_cast<std::size_t>(t)]] {
                for (int round = 0; round < 3; ++round) {
                    // Overwriting is allowed because the second and third rounds meet the file of
                    // the round before.
                    EXPECT_TRUE(m->save(false, true));
                }
            });
        }
    }
    for (const auto& m : measurements) {
        expect_same_items(*m, Measurement(m->getFilePath(), true));
    }
}

TEST(MeasurementFile, EmptyMeasurementRoundTrips)
{
    // An empty folder is fine here, since encode works in memory and there are no side files to
    // place.
    const auto original = empty_measurement("", "e");
    const auto bytes = measurement_file::encode(*original, false, "", "e");
    const Measurement loaded(bytes.data(), bytes.size(), "", "e", true);
    expect_same_metadata(*original, loaded);
    // No items must give an empty map, not an error or an entry without elements.
    EXPECT_TRUE(loaded.getData().empty());
}

// Stream-buffer iterators pass on every byte, whitespace included. A file that cannot be opened
// gives an empty vector, not an error.
std::vector<std::uint8_t> read_file(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

TEST(MeasurementSave, ExistingFileIsKeptUnlessOverwriteIsAsked)
{
    TempDir dir;
    auto first = empty_measurement(dir.path().string(), "same");
    first->setComment("first");
    ASSERT_TRUE(first->save(false, false));
    const auto stored = read_file(first->getFilePath());

    auto second = empty_measurement(dir.path().string(), "same");
    second->setComment("second");
    // An existing file is an expected outcome, reported by false and not by an exception. The byte
    // comparison that follows shows that the refused save did not touch it.
    EXPECT_FALSE(second->save(false, false));
    EXPECT_EQ(read_file(first->getFilePath()), stored);

    EXPECT_TRUE(second->save(false, true));
    // Both measurements have the same folder and name, so the first one's path now leads to the
    // content of the second.
    EXPECT_EQ(Measurement(first->getFilePath(), true).getComment(), "second");
}

TEST(MeasurementSave, FolderThatIsAFileIsNotStored)
{
    TempDir dir;
    const auto blocker = dir.path() / "file";
    // A regular file stands where the folder should be, so the folder cannot be created. save
    // answers with false here, whereas a folder that exists but cannot be written to makes it
    // throw.
    std::ofstream(blocker) << "x";
    auto m = empty_measurement(blocker.string(), "m");
    EXPECT_FALSE(m->save(false, false));
}

TEST(MeasurementSave, FailingSideFileFailsTheSaveAndLeavesNothing)
{
    TempDir dir;
    auto m = empty_measurement(dir.path().string(), "m");
    // A buffer that can go to a side file, so the save may already have written something when the
    // other one fails. The empty folder at the end shows that such files are removed again.
    m->addDataElement("fine", {ramp<unsigned char>(2, 2, 1)});
    // Side files hold only row, column, channel data: this buffer cannot go to one.
    m->addDataElement("planes", {ramp<float>(2, 2, 3, false, ChannelRowColumn)});
    EXPECT_THROW(m->save(true, false), common::exception_base);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

/// While it lives, the calling thread works without the capabilities that let root pass over file permissions, so
/// that they bind it as they bind anyone else (CI runs as root). Dropping from the effective set needs no privilege;
/// the permitted set is kept, so the destructor can raise them again.
class file_permissions_bind_root {
public:
    // Version 3 of the interface splits each capability set into two 32-bit words, which is why
    // both calls take arrays of two. Failures are reported with EXPECT because the ASSERT macros
    // contain a return and cannot be used in a constructor.
    file_permissions_bind_root()
    {
        EXPECT_EQ(::syscall(SYS_capget, &header_, saved_), 0);
        // Starts from a full copy, so the permitted and inheritable sets are passed back unchanged
        // and just the effective bits differ.
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            // The division picks the word and the remainder the bit. CAP_DAC_OVERRIDE is 1, so it
            // clears bit 1 of word 0, the mask 0x2.
            lowered[capability / 32].effective &= ~(1U << (capability % 32));
        }
        EXPECT_EQ(::syscall(SYS_capset, &header_, lowered), 0);
    }
    // Puts back the sets exactly as saved, so a thread that did not have these capabilities before
    // does not gain them. It has to run on the thread that made the object, since capabilities
    // belong to a thread.
    ~file_permissions_bind_root() { ::syscall(SYS_capset, &header_, saved_); }
    // A copy would restore the capabilities at its own end, while the original is still meant to
    // hold them down.
    file_permissions_bind_root(const file_permissions_bind_root&) = delete;
    file_permissions_bind_root& operator=(const file_permissions_bind_root&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};  // pid 0: the calling thread
    __user_cap_data_struct saved_[2] = {};
};

TEST(MeasurementSave, UnwritableFolderThrowsAndStoresNothing)
{
    TempDir dir;
    // The folder can be listed and entered but not written to, so it passes as an existing folder
    // and the failure comes when the file is opened.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto m = empty_measurement(dir.path().string(), "m");
    {
        // Lives just for the save. Root would otherwise ignore the folder's permissions, and the
        // save would succeed.
        const file_permissions_bind_root bound;
        EXPECT_THROW_MESSAGE(m->save(false, false), common::exception_filesystem, "Could not open stream for writing.");
    }
    // Gives write permission back, without which the temporary folder's content could not be
    // removed by an ordinary user.
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(MeasurementSave, FileThatCannotBeCreatedThrowsAndStoresNothing)
{
    // A name longer than a file name may be (255 bytes): the file cannot be made, whoever runs the test.
    TempDir dir;
    // 300 characters are over the limit even before an extension is added. The folder itself is
    // fine, so this reaches the step that creates the file.
    auto m = empty_measurement(dir.path().string(), std::string(300, 'n'));
    EXPECT_THROW(m->save(false, false), common::exception_filesystem);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(MeasurementLoad, MissingFileNamesThePath)
{
    EXPECT_THROW_MESSAGE(Measurement("/nonexistent/x.qv3", true), common::exception_file_not_found,
                         "Failed to locate file measurement '/nonexistent/x.qv3'.");
}

TEST(MeasurementLoad, MissingSideFileThrows)
{
    TempDir dir;
    auto m = empty_measurement(dir.path().string(), "m");
    m->addDataElement("img", {ramp<unsigned short>(2, 3, 1)});
    ASSERT_TRUE(m->save(true, false));
    // Removes the side file and leaves the main file intact, so the load fails at the reference
    // and not earlier.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".tiff") {
            fs::remove(entry.path());
        }
    }
    // The same file loads without its images, because side files are opened just when image data
    // is asked for.
    EXPECT_THROW(Measurement(m->getFilePath(), true), common::exception_file_not_found);
    EXPECT_NO_THROW(Measurement(m->getFilePath(), false));
}

// A record whose side-file name leaves the folder, framed as a measurement file.
std::vector<std::uint8_t> file_with_side_file_name(const std::string& side_name)
{
    // FlatBuffers are built from the inside out: strings, vectors and inner tables must be
    // complete before the table that refers to them is begun. So the order runs from the fragment
    // through its type, element and item to the root.
    flatbuffers::FlatBufferBuilder builder;
    const auto fragment = fb::CreateGenericData_fragmented(builder, builder.CreateString(side_name));
    const auto type = fb::CreateGenericData_type(builder, fb::GenericData_GenericData_fragmented, fragment.Union());
    const auto element = fb::CreateDataVectorElement(builder, fb::Data_GenericData_type, type.Union());
    const std::vector<flatbuffers::Offset<fb::DataVectorElement>> elements{element};
    const auto item = fb::CreateNamedItem(builder, builder.CreateString("img"), builder.CreateVector(elements));
    const std::vector<flatbuffers::Offset<fb::NamedItem>> items{item};
    // Must be made before the root builder starts, since the library does not allow a vector to be
    // created while a table is open.
    const auto items_offset = builder.CreateVector(items);
    fb::MeasurementBuilder root(builder);
    root.add_items(items_offset);
    fb::FinishMeasurementBuffer(builder, root.Finish());
    std::vector<std::uint8_t> file(measurement_file::header_size + builder.GetSize());
    // The magic, version 1 and a flags field of 0, which means not compressed. The length is given
    // because the literal contains zero bytes, at which a string copy would stop.
    std::memcpy(file.data(), "QV3F\x01\x00\x00\x00", 8);
    const std::uint64_t size = builder.GetSize();
    for (int i = 0; i < 8; ++i) {
        // Writes the record's size into bytes 8 to 15, lowest byte first, whatever the byte order
        // of the machine. A size of 300, which is 0x12C, gives 2C 01 and then six zeros.
        file[8 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    std::memcpy(file.data() + measurement_file::header_size, builder.GetBufferPointer(), builder.GetSize());
    return file;
}

TEST(MeasurementLoad, SideFileNameMustStayInTheFolder)
{
    TempDir dir;
    // A real side file one level up: the reader must not reach it through the name.
    auto m = empty_measurement((dir.path() / "outside").string(), "m");
    m->addDataElement("img", {ramp<unsigned char>(2, 2, 1)});
    ASSERT_TRUE(m->save(true, false));
    std::string side_name;
    for (const auto& entry : fs::directory_iterator(dir.path() / "outside")) {
        if (entry.path().extension() == ".tiff") {
            // The record stores the name without its extension, hence the stem.
            side_name = entry.path().stem().string();
        }
    }
    ASSERT_FALSE(side_name.empty());
    // The folder has to exist for "../outside/" to resolve from it; otherwise the name would lead
    // nowhere, and a refusal would prove less.
    fs::create_directories(dir.path() / "inside");
    const auto good = file_with_side_file_name(side_name);
    // The control case: the hand-made record loads when the name is plain, so the exception for
    // the other record is due to its name alone.
    EXPECT_NO_THROW(Measurement(good.data(), good.size(), (dir.path() / "outside").string(), "x", true));
    const auto bad = file_with_side_file_name("../outside/" + side_name);
    // The path leads to a file that exists, yet the error is corrupted data and not a missing
    // file: the name is judged by its form.
    EXPECT_THROW(Measurement(bad.data(), bad.size(), (dir.path() / "inside").string(), "x", true),
                 common::exception_corrupted_data);
}

TEST(MeasurementLoad, PathThatIsNotUtf8GivesTheDocumentedError)
{
    // The bytes 0xFF and 0xFE never occur in UTF-8. Building the error message from such a path
    // must not raise a different exception in place of the documented one.
    EXPECT_THROW(Measurement("/nonexistent/\xff\xfe.qv3", true), common::exception_file_not_found);
    const auto bytes = file_with_side_file_name("side\xff");
    EXPECT_THROW(Measurement(bytes.data(), bytes.size(), "/nonexistent", "x", true), common::exception_file_not_found);
}

TEST(MeasurementLoad, NamedPipeIsRefusedWithoutWaiting)
{
    TempDir dir;
    const auto path = dir.path() / "pipe.qv3";
    // Opening a pipe for reading normally blocks until a writer appears. None ever does here, so a
    // loader that opened it like a regular file would hang the test.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_THROW(Measurement(path.string(), true), common::exception_corrupted_data);
}

TEST(MeasurementLoad, CubeWithMoreChannelsThanWavelengthsIsRefused)
{
    auto m = empty_measurement("", "m");
    // 100 channels against a list of one wavelength. A reader that looked up a wavelength for each
    // channel would run past the end of that list.
    auto data = std::dynamic_pointer_cast<const IGenericData>(ramp<float>(2, 2, 100))->freeze();
    auto one = std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{500});
    m->addDataElement(literals::cube_name,
                      {std::make_shared<ProcDataGen>(std::make_shared<const Cube>(data, one, CaptureMode::Cube_Raw))});
    // Encoding accepts the mismatch, so the check is made on loading. Without images the cube is
    // not read, and the same bytes load.
    const auto bytes = measurement_file::encode(*m, false, "", "m");
    EXPECT_THROW(Measurement(bytes.data(), bytes.size(), "", "m", true), common::exception_corrupted_data);
    EXPECT_NO_THROW(Measurement(bytes.data(), bytes.size(), "", "m", false));
}

struct Corruption {
    const char* name;
    // Position in the encoded bytes, counted from the start of the header; the byte there is
    // replaced by `value`.
    std::size_t offset;
    std::uint8_t value;
};

class MeasurementFileRejects : public ::testing::TestWithParam<Corruption> {};

TEST_P(MeasurementFileRejects, DamagedHeader)
{
    auto bytes = measurement_file::encode(*empty_measurement("", "m"), false, "", "m");
    // at() checks the offset, so a row that points outside the encoded bytes fails by an exception
    // instead of writing past the end.
    bytes.at(GetParam().offset) = GetParam().value;
    EXPECT_THROW_MESSAGE(Measurement(bytes.data(), bytes.size(), "", "m", true), common::exception_corrupted_data,
                         "Invalid measurement binary data.");
}

// The rows follow the header: magic from 0, version at 4, flags at 6 and the record size from 8,
// lowest byte first. Setting byte 12 to 1 adds 2^32 to the size, which a reader keeping just 32
// bits would miss. The last row hits the record's own identifier, which FlatBuffers stores after
// the 4-byte root offset.
INSTANTIATE_TEST_SUITE_P(Header, MeasurementFileRejects,
                         ::testing::Values(Corruption{"bad_magic", 0, 'X'}, Corruption{"version_zero", 4, 0},
                                           Corruption{"future_version", 4, 9}, Corruption{"unknown_flag", 6, 0x02},
                                           Corruption{"size_too_large", 8, 0xff},
                                           Corruption{"size_beyond_32_bits", 12, 0x01},
                                           Corruption{"bad_identifier", measurement_file::header_size + 4, 'Z'}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(MeasurementFileDamage, EveryTruncationIsRejected)
{
    for (bool compressed : {false, true}) {
        measurement_file::set_compression(compressed);
        const auto bytes = measurement_file::encode(*full_measurement("", "m"), false, "", "m");
        // Tries every length below 64 and then in growing steps, for example 11 bytes apart at
        // 640, which keeps the run short but dense over the header. The full length is left out,
        // as it is valid.
        for (std::size_t length = 0; length < bytes.size(); length += 1 + length / 64) {
            EXPECT_THROW(Measurement(bytes.data(), length, "", "m", true), common::exception_corrupted_data)
                << "length " << length << (compressed ? " compressed" : "");
        }
    }
}

TEST(MeasurementFileDamage, FlippedBytesGiveAMeasurementOrTheDocumentedError)
{
    for (bool compressed : {false, true}) {
        measurement_file::set_compression(compressed);
        const auto bytes = measurement_file::encode(*full_measurement("", "m"), false, "", "m");
        // Covers the first 97 bytes one by one and later positions more sparsely, so the header
        // and the start of the record are tested most closely.
        for (std::size_t i = 0; i < bytes.size(); i += 1 + i / 97) {
            // A fresh copy for each position, so every load sees exactly one changed byte.
            auto damaged = bytes;
            // The mask is not zero, so the byte always changes; it flips four of the eight bits,
            // high and low ones.
            damaged[i] ^= 0xA5;
            try {
                // Either outcome is accepted, because damage to a pixel or a text character can
                // still leave a readable file. Constructing the object is the whole check; its
                // content is not looked at.
                Measurement loaded(damaged.data(), damaged.size(), "", "m", true);
            } catch (const common::exception_base&) {
                // Documented failure; anything else (a crash, another exception) fails the test.
            }
        }
    }
}

}  // namespace
}  // namespace halvex::data::testing
