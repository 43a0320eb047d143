// Plug-ins loaded on several threads at once share one schema validator; the device choice is made once.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/level.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/thread_gate.hpp>
#include <halvex/userplugin/computation_target.hpp>

#include "plugin_documents.hpp"

namespace {
// Eight threads give each of the four document kinds below two threads; indices 0 and 4, for
// example, both load a plain value.
constexpr int thread_count = 8;

// Documents and expected answers are built side by side under the same index, so the final vector
// comparison pairs each thread with its own document.
TEST(UserpluginConcurrency, EachThreadGetsTheAnswerOfItsOwnDocument)
{
    std::vector<std::string> documents;
    std::vector<std::string> expected;
    for (int i = 0; i < thread_count; ++i) {
        // The id differs per thread, so for the two kinds whose answer prints it, an answer taken
        // from another thread would show.
        const std::string id = "out" + std::to_string(i);
        switch (i % 4) {
        case 0:
            documents.push_back(halvex::test::plugin_document("<output_data id=\"" + id + "\"><value>" +
                                                              std::to_string(i) + "</value></output_data>"));
            // to_string of a double prints six decimals, so index 4 expects "out4(output_variable)
            // := 4.000000" and a newline.
            expected.push_back(id + "(output_variable) := " + std::to_string(static_cast<double>(i)) + "\n");
            break;
        case 1:
            documents.push_back(halvex::test::plugin_document("<output_data id=\"" + id + "\"><bad/></output_data>"));
            expected.push_back("User plug-in does not comply with schema definition.");
            break;
        case 2:
            // The wavelength bounds and the minimum result size are left out on purpose: the
            // expected text shows what stands in for them, -1 for both bounds and 1 for the size.
            documents.push_back(halvex::test::plugin_document(
                "<input id=\"t\" type=\"scalar\">0.5</input><input id=\"s\" type=\"spectrum\">1;2</input>"
                "<evaluate id=\"b\"><Eu/></evaluate><output_image id=\"" +
                    id +
                    "\"><gray colormap=\"jet\"><correlation method=\"pearson\" spectrum_ref=\"s\" "
                    "threshold_ref=\"t\" match_label=\"1\" nomatch_label=\"0\"><variable ref=\"b\"/>"
                    "</correlation></gray></output_image>",
                "3.1.0"));
            expected.push_back("b:= Eu\n" + id +
                               "(img) := {Gray: Correlator (cutoff angle=0.500000 Wavelengths from=-1 to=-1 match "
                               "label=1.000000 no match label=0.000000 minimum detection size=1) }\n");
            break;
        default:
            documents.push_back(halvex::test::plugin_document("<output_data><cube/></output_data>", "9.0.0"));
            expected.push_back("version incompatible");
            break;
        }
    }
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates; no lock is needed.
    std::vector<std::string> answers(thread_count);
    halvex::test::Gate gate;
    {
        // The jthreads join when this block ends, so the answers are complete before they are
        // compared. The gate is declared outside the block and outlives them.
        std::vector<std::jthread> threads;
        for (int i = 0; i < thread_count; ++i) {
            // The index is captured by value because the loop goes on changing it while the
            // threads run.
            threads.emplace_back([&, i] {
                gate.wait();
                std::string answer = halvex::test::load(documents[i]).message;
                // Starts at 1 because the first load is done above, five loads in all. After a
                // mismatch the answer holds a text that equals no expected entry, so the
                // comparison at the end fails.
                for (int round = 1; round < 5; ++round) {
                    if (halvex::test::load(documents[i]).message != answer) {
                        answer = "the answer changed between rounds";
                    }
                }
                answers[i] = answer;
            });
        }
        // Opened once all threads exist, so that their first loads overlap.
        gate.open();
    }
    EXPECT_EQ(answers, expected);
}

// The count of one log line holds only if nothing earlier in the process has asked for the device,
// since the choice is logged when it is made.
TEST(UserpluginConcurrency, ChoosesTheDeviceOnceForEveryFirstCaller)
{
    const halvex::test::scoped_recording_sink sink;
    // Elements are char and not bool, because vector<bool> packs neighbours into shared storage
    // and the concurrent writes would race.
    std::vector<char> choices(thread_count);
    halvex::test::Gate gate;
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < thread_count; ++i) {
            threads.emplace_back([&, i] {
                gate.wait();
                choices[i] = halvex::userplugin::userpluginsUseCUDA() ? 1 : 0;
            });
        }
        gate.open();
    }
    // The host route of this program: no device, so the CPU.
    EXPECT_EQ(choices, std::vector<char>(thread_count, 0));
    const auto lines = halvex::test::texts_at(sink, halvex::common::level::info);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Userplugins will use CPU implementation."), 1);
}
}  // namespace
