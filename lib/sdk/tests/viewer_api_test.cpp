// The viewer and view family of the C interface on the fixture measurements: handles, the view-data record, ids,
// index checks, NULL texts and frees.
#include <vurex.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "c_api_fixture.hpp"

namespace vurex_test {
namespace {

/// A plug-in named `name` whose configuration holds `body`, with a wavelength input "w" at 410 nm.
std::string plugin(const std::string& body, const std::string& name = "c")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<userplugin "
           "xmlns=\"http://www.vurex.example/user/plugin/userplugin.xsd\">\n<configuration name=\"" +
           name + "\" plugin_version=\"1.0.0\" required_engine_version=\"3.2.0\">\n" +
           "<input id=\"w\" type=\"wavelength\">410</input>\n" + body + "\n</configuration>\n</userplugin>\n";
}

// The reference "w" resolves only against the input that `plugin` declares, so this fragment has
// to be passed in the body of `plugin`.
std::string data_output(const std::string& id)
{
    return "<output_data id=\"" + id + "\"><variable ref=\"w\"/></output_data>";
}

// The record keeps the address of `text`, not a copy, so the caller's string has to live until the
// call that takes the record has returned. Fields not set here stay zero.
vurex_viewer_settings_t settings(const char* text)
{
    vurex_viewer_settings_t record{};
    record.userplugin = text;
    record.blend_opacity = 1.0;
    return record;
}

class ViewerApi : public CApiTest {
protected:
    // EXPECT is used because ASSERT cannot return from a function with a result; after a failure
    // the caller goes on with whatever handle was written, zero if none was.
    int viewer(const std::string& text)
    {
        int handle = 0;
        EXPECT_EQ(vurex_viewer_create(&handle, settings(text.c_str())), VUREX_STATUS_OK) << last_error();
        return handle;
    }

    int view(int viewer_handle, int mesu)
    {
        int handle = 0;
        EXPECT_EQ(vurex_viewer_apply(viewer_handle, mesu, &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }

    // The record is returned by value, but its `data.raw` is only an address, so it is of use just
    // as long as the view's buffer exists.
    static vurex_view_data_t record(int view_handle, int index)
    {
        vurex_view_data_t data{};
        EXPECT_EQ(vurex_view_get_data(view_handle, index, &data), VUREX_STATUS_OK) << last_error();
        return data;
    }
};

TEST_F(ViewerApi, HandlesCountFromOneApartFromExporters)
{
    vurex_export_general_settings_t general{};
    std::snprintf(general.export_dir, sizeof general.export_dir, "%s", path("out").c_str());
    std::snprintf(general.channel_selection, sizeof general.channel_selection, "%s", "all");
    // An exporter is made before the first viewer: with one counter for both, the viewer below
    // would get 2 instead of 1.
    int tiff = 0;
    ASSERT_EQ(vurex_exporter_create_tiff(&tiff, general, vurex_export_tiff_settings_t{}), VUREX_STATUS_OK);
    const int first = viewer("");
    const int mesu = load("view.qv3");
    const int a = view(first, mesu);
    // Applying the same viewer to the same measurement again gives a second view, not the first
    // handle once more.
    const int b = view(first, mesu);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    int envi = 0;
    int cube = 0;
    int view_exporter = 0;
    const std::string text = plugin(data_output("d"));
    ASSERT_EQ(vurex_exporter_create_envi(&envi, general), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_exporter_create_cube(&cube, general, vurex_export_cube_settings_t{}), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_exporter_create_view(&view_exporter, general, vurex_export_view_settings_t{text.c_str()}),
              VUREX_STATUS_OK)
        << last_error();
    // The four kinds of exporter share one counter, and the viewer and the two views made after
    // the TIFF exporter leave no gap in it.
    EXPECT_EQ((std::vector<int>{tiff, envi, cube, view_exporter}), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(vurex_exporter_apply(view_exporter, mesu), VUREX_STATUS_OK) << last_error();
    // The end of the file name holds the configuration name "c" and the output id "d" from the
    // plug-in text.
    EXPECT_TRUE(std::filesystem::exists(folder_ / "out" / "viewc_d.csv"));

    // Two views of one viewer are read and freed separately.
    int count = -1;
    // The free call writes zero through its pointer, so a copy is passed and `a` keeps the old
    // number for the refused call below.
    int freed = a;
    ASSERT_EQ(vurex_view_free(&freed), VUREX_STATUS_OK);
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(vurex_view_get_data_count(a, &count), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
    ASSERT_EQ(vurex_view_get_data_count(b, &count), VUREX_STATUS_OK);
    EXPECT_EQ(count, 1);
    // A successful call replaces the error text that the refused one left.
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");
}

TEST_F(ViewerApi, RecordsDescribeTheOutputsBuffers)
{
    const int mesu = load("view.qv3");
    // The preview: 4 x 3 x 3 uint8.
    const auto preview = record(view(viewer(""), mesu), 0);
    EXPECT_EQ(preview.category, 0);
    EXPECT_EQ(preview.show, 1);
    EXPECT_EQ(std::string(preview.id), "");
    EXPECT_NE(preview.data.raw, nullptr);
    // The length is in bytes: 4 x 3 pixels x 3 channels x 1 byte = 36.
    EXPECT_EQ((std::vector<int>{preview.data.bytes, preview.data.length, preview.data.width, preview.data.height,
                                preview.data.channels, preview.data.format}),
              (std::vector<int>{1, 36, 4, 3, 3, VUREX_IMBUFFER_FORMAT_UINT8}));
    EXPECT_EQ(preview.data.wavelength, nullptr);

    // A data output over the 5 x 2 cube: ten floats.
    const auto values = record(view(viewer(plugin(data_output("d"))), mesu), 0);
    EXPECT_EQ(values.category, 1);
    EXPECT_EQ(std::string(values.id), "d");
    // Ten values of 4 bytes each give the length of 40.
    EXPECT_EQ((std::vector<int>{values.data.bytes, values.data.length, values.data.format}),
              (std::vector<int>{4, 40, VUREX_IMBUFFER_FORMAT_FLOAT}));

    // An output of another element type leaves no stale address behind.
    vurex_view_data_t reused = preview;
    // The call still succeeds for this measurement; the caller can tell only from the null address
    // and zero length that there is no buffer. The record starts as a copy of the filled preview,
    // so fields left unwritten would show.
    ASSERT_EQ(vurex_view_get_data(view(viewer(""), load("view_double.qv3")), 0, &reused), VUREX_STATUS_OK);
    EXPECT_EQ(reused.data.raw, nullptr);
    EXPECT_EQ(reused.data.length, 0);
}

TEST_F(ViewerApi, IdsArePaddedAndBadIndicesLeaveTheRecord)
{
    const int mesu = load("view.qv3");
    // The schema keeps ids short; the 255-byte cut of longer texts is the record-text copy's own.
    const int v = view(viewer(plugin(data_output("abcdefghij") + data_output("k"))), mesu);
    vurex_view_data_t data{};
    // A fill pattern other than zero makes unwritten bytes visible. "abcdefghij" takes bytes 0 to
    // 9, so the padding is checked from byte 10 on.
    std::memset(&data, 0x5a, sizeof data);
    ASSERT_EQ(vurex_view_get_data(v, 0, &data), VUREX_STATUS_OK);
    EXPECT_EQ(std::string(data.id), "abcdefghij");
    for (std::size_t i = 10; i < sizeof data.id; ++i) {
        ASSERT_EQ(data.id[i], 0) << i;
    }
    // The same record is reused, so a short id has to end the longer one before it: without the
    // padding, "k" would read as "kbcdefghij".
    ASSERT_EQ(vurex_view_get_data(v, 1, &data), VUREX_STATUS_OK);
    EXPECT_EQ(std::string(data.id), "k");

    const vurex_view_data_t before = data;
    // The plug-in has two outputs, so these are the nearest indices outside the range 0 to 1. The
    // whole record is compared, not just the id.
    for (const int index : {-1, 2}) {
        EXPECT_EQ(vurex_view_get_data(v, index, &data), VUREX_STATUS_ERROR) << index;
        EXPECT_EQ(last_error(), "unhandled exception in funciton: vurex_view_get_data");
        EXPECT_EQ(std::memcmp(&before, &data, sizeof data), 0) << index;
    }
}

TEST_F(ViewerApi, NullAndEmptyTextsAndFrees)
{
    // A value other than zero shows that a failed creation clears the handle.
    int handle = 5;
    EXPECT_EQ(vurex_viewer_create(&handle, settings(nullptr)), VUREX_STATUS_ERROR);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(last_error(), "unhandled exception in funciton: vurex_viewer_create");
    vurex_export_general_settings_t general{};
    EXPECT_EQ(vurex_exporter_create_view(&handle, general, vurex_export_view_settings_t{nullptr}), VUREX_STATUS_ERROR);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(last_error(), "unhandled exception in funciton: vurex_exporter_create_view");
    // Text that cannot be parsed has a message of its own, while NULL ends in the general one
    // naming the function. An empty text is neither: it gives a usable viewer, as below.
    EXPECT_EQ(vurex_viewer_create(&handle, settings("<broken")), VUREX_STATUS_ERROR);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(last_error(), "Could not load user plug-in.");

    const int empty = viewer("");
    EXPECT_GT(empty, 0);
    // Both functions have the same signature, so one loop covers them. A zero handle is accepted
    // and stays zero.
    for (auto free_call : {vurex_viewer_free, vurex_view_free}) {
        int zero = 0;
        EXPECT_EQ(free_call(&zero), VUREX_STATUS_OK);
        EXPECT_EQ(zero, 0);
    }
    int freed = empty;
    ASSERT_EQ(vurex_viewer_free(&freed), VUREX_STATUS_OK);
    int out = 7;
    EXPECT_EQ(vurex_viewer_apply(empty, load("view.qv3"), &out), VUREX_STATUS_ERROR);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(last_error(), "Element does not exist.");
}

// An evaluation holds no registry: a view call made while one runs (here from the log callback that a debug line
// of the evaluation reaches, on the evaluating thread) is served at once instead of waiting for it to end.
std::atomic<int> view_of_callback{0};
std::atomic<int> callback_status{0};
// The callback receives no pointer of the caller's, so the view handle and the status travel
// through the two globals. Every line logged overwrites the status, so the test sees that of the
// last call.
void read_view_while_evaluating(const char*, int)
{
    int count = 0;
    callback_status = vurex_view_get_data_count(view_of_callback.load(), &count);
}

TEST_F(ViewerApi, ViewCallsAreServedDuringAnEvaluation)
{
    const std::string text = plugin(data_output("d"));
    auto record = settings(text.c_str());
    record.pre_pan_sharpen_cube = 1;  // without a pan image: "pre pansharpen was active but did not do anything"
    int v = 0;
    ASSERT_EQ(vurex_viewer_create(&v, record), VUREX_STATUS_OK) << last_error();
    const int mesu = load("view.qv3");
    // This view is made before the callback is registered, so the callback has a finished view to
    // read from its first line on.
    view_of_callback = view(v, mesu);
    ASSERT_EQ(vurex_set_log_level(VUREX_LOG_LEVEL_DEBUG), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_register_log_callback(read_view_while_evaluating, VUREX_LOG_LEVEL_DEBUG), VUREX_STATUS_OK);
    // The callback runs inside this call, on this thread. Were a registry lock held during the
    // evaluation, the callback would wait for its own caller and the test would hang.
    const int second = view(v, mesu);
    EXPECT_EQ(vurex_reset_log_callback(), VUREX_STATUS_OK);
    EXPECT_GT(second, 0);
    EXPECT_EQ(callback_status.load(), VUREX_STATUS_OK);
}

TEST_F(ViewerApi, ApplicationsFromFourThreads)
{
    const int v = viewer(plugin(data_output("d")));
    const int mesu = load("view.qv3");
    // The vector has its full size before the threads start, so the references to its slots stay
    // valid and each thread writes only its own.
    std::vector<int> views(4, 0);
    {
        // The inner scope ends with the join of all four threads, so the handles are read only
        // after the last one is written.
        std::vector<std::jthread> threads;
        for (int& slot : views) {
            // The status is not looked at here; an application that failed shows below, where its
            // slot gives no readable view.
            threads.emplace_back([&slot, v, mesu] { vurex_viewer_apply(v, mesu, &slot); });
        }
    }
    for (const int handle : views) {
        int count = 0;
        ASSERT_EQ(vurex_view_get_data_count(handle, &count), VUREX_STATUS_OK);
        EXPECT_EQ(count, 1);
    }
}

}  // namespace
}  // namespace vurex_test
