// The calibration cache: one live object per unique id, whatever the source and however many threads ask; and the
// id's digest against the RFC 1321 test suite.
#include <halvex/factory/calibration_cache.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/symmetric_encryption.hpp>

#include "calibration_cache_pimpl.hpp"
#include "test_calibration_support.hpp"
#include <halvex/test/temp_directory.hpp>
#include <halvex/test/thread_gate.hpp>

namespace halvex::factory {
namespace {
namespace fs = std::filesystem;
namespace testcalib = tools::testcalib;

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct DigestRow {
    const char* name;
    std::string text;
    const char* digest;
};

class CalibrationHash : public ::testing::TestWithParam<DigestRow> {};

TEST_P(CalibrationHash, IsTheRfc1321DigestInLowerCaseHex)
{
    // The id is the digest of the text behind the prefix "init_".
    EXPECT_EQ(CalibrationCache::pimpl::get_calibration_hash(GetParam().text), std::string("init_") + GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc1321, CalibrationHash,
    ::testing::Values(DigestRow{"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
                      DigestRow{"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
                      DigestRow{"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
                      DigestRow{"message_digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                      DigestRow{"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                      DigestRow{"alphanumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                "d174ab98d277d9f5a5611c2c9f419d9f"},
                      DigestRow{"eighty_digits",
                                "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                                "57edf4a22be3c955ac49da2e2107b67a"}),
    [](const auto& row) { return std::string(row.param.name); });

// The cache is one object for the process and outlives each test. The tests therefore keep their
// own shared pointers for as long as they expect the same object back.
class CalibrationCacheTest : public ::testing::Test {
protected:
    void SetUp() override { test::use_test_key(); }
    static CalibrationCache& cache() { return CalibrationCache::get_instance(); }
    static fs::path made(const char* kind) { return test::made_calibrations / kind; }
    test::temp_directory directory_;
};

TEST_F(CalibrationCacheTest, ASecondRequestWhileHeldGivesTheLiveObject)
{
    const auto first = cache().get_Calibration(made("delta"));
    // The second request's own object is built by the loader and dropped by the identity check.
    CalibrationCache::pimpl check;
    // An object that is already the cached one must come back as itself, not be taken for a
    // duplicate.
    EXPECT_EQ(check.check_if_valid_in_cache(first), first);
    auto loaded = CalibrationCache::pimpl::load_from_factory_directory(made("delta"));
    const std::weak_ptr<Calibration> second_object = loaded;
    // Moved in, so that the test keeps no owner of the second object. Only then does the expired
    // weak pointer below prove that the cache dropped it.
    EXPECT_EQ(check.check_if_valid_in_cache(std::move(loaded)), first);
    EXPECT_TRUE(second_object.expired());

    EXPECT_EQ(cache().get_Calibration(made("delta")), first);
}

TEST_F(CalibrationCacheTest, AfterEveryHolderLetGoTheNextRequestGivesANewObject)
{
    auto first = cache().get_Calibration(made("plain"));
    const std::weak_ptr<Calibration> watched = first;
    first.reset();
    // The test held the only owner, so expiry shows that the cache itself does not keep the object
    // alive.
    EXPECT_TRUE(watched.expired());
    const auto second = cache().get_Calibration(made("plain"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(cache().get_Calibration(made("plain")), second);  // the entry now refers to the new object
}

TEST_F(CalibrationCacheTest, DirectoryAndItsStoredFormsGiveOneObject)
{
    const auto from_directory = cache().get_Calibration(made("delta"));
    const auto stored = from_directory->get_calib_file();
    // Without a delta, the request below would not cover the form with two stored parts.
    ASSERT_TRUE(stored->stored_delta.has_value());
    // Passes the contents instead of the path; the same object comes back only if the id does not
    // depend on where the calibration was read.
    EXPECT_EQ(cache().get_Calibration(stored->stored_calibration, stored->stored_delta), from_directory);
}

TEST_F(CalibrationCacheTest, PlainAndEncryptedDocumentGiveTwoIds)
{
    const auto plain = cache().get_Calibration(made("plain"));
    const auto encrypted = cache().get_Calibration(made("encrypted"));
    EXPECT_NE(plain, encrypted);
    // Both directories hold the same sample document, so the ids differ only through the extension
    // that goes into them.
    EXPECT_EQ(plain->getUniqueId(), test::expected_id(test::sample_document(), ".xml"));
    EXPECT_EQ(encrypted->getUniqueId(), test::expected_id(test::sample_document(), ".daq"));
}

TEST_F(CalibrationCacheTest, ReencryptingTheSameDocumentKeepsIdAndObject)
{
    const fs::path copy = directory_.path() / "camera";
    test::copy_made("encrypted", copy);
    const auto before = cache().get_Calibration(copy);
    const std::string old_bytes = testcalib::read_file(copy / "init.daq");
    testcalib::write_file(copy / "init.daq", test::encrypt_with_test_key(test::sample_document()));
    // Makes sure the file really changed; with equal bytes, getting the same object would prove
    // nothing about re-encryption.
    ASSERT_NE(testcalib::read_file(copy / "init.daq"), old_bytes);
    EXPECT_EQ(cache().get_Calibration(copy), before);

    // Another document is another calibration, beside the first.
    std::string changed = test::sample_document();
    // Replaces eight characters with eight. If the sample no longer held this text, find would
    // give npos and replace would throw.
    changed.replace(changed.find("SIM-0000"), 8, "SIM-0009");
    testcalib::write_file(copy / "init.daq", test::encrypt_with_test_key(changed));
    const auto other = cache().get_Calibration(copy);
    EXPECT_NE(other, before);
    EXPECT_NE(other->getUniqueId(), before->getUniqueId());
    // The untouched directory still holds the original document, so it must lead to the first
    // object even after its copy has changed.
    EXPECT_EQ(cache().get_Calibration(made("encrypted")), before);
}

// Fails in three ways: a directory that does not exist, a delta that cannot be decrypted and text
// that is no calibration. Both held objects must still be found afterwards.
TEST_F(CalibrationCacheTest, AFailingRequestLeavesTheCachedObjects)
{
    const auto plain = cache().get_Calibration(made("plain"));
    const auto delta = cache().get_Calibration(made("delta"));
    EXPECT_THROW(cache().get_Calibration(directory_.path() / "missing"), common::exception_file_not_found);
    const fs::path damaged = directory_.path() / "damaged";
    test::copy_made("delta", damaged);
    // Writes a well-formed file under a different key, so reading it with the test key fails at
    // the tag and not for lack of a file.
    encrypt_annotation_file(test::sample_delta(), (damaged / "init.dac").string(), "another key");
    EXPECT_ANY_THROW(cache().get_Calibration(damaged));
    EXPECT_ANY_THROW(cache().get_Calibration(std::string("not a calibration"), std::nullopt));
    EXPECT_EQ(cache().get_Calibration(made("plain")), plain);
    EXPECT_EQ(cache().get_Calibration(made("delta")), delta);
}

TEST_F(CalibrationCacheTest, ConcurrentRequestsForOneDirectoryGetOneObject)
{
    constexpr int threads = 8;
    // Holds the threads back until all have been created, so that their requests overlap as far as
    // possible.
    test::Gate start;
    std::vector<std::shared_ptr<Calibration>> results(threads);
    {
        std::vector<std::jthread> requests;
        for (int i = 0; i < threads; ++i) {
            requests.emplace_back([&, i] {
                start.wait();
                // Each thread writes only its own element of a vector that is already at full
                // size, so no lock is needed.
                results[static_cast<std::size_t>(i)] = cache().get_Calibration(made("delta"));
            });
        }
        // Must come before the block ends: the jthread destructors join there and would wait
        // forever on threads still held at the gate. After the block, all results are written and
        // can be read.
        start.open();
    }
    for (const auto& result : results) {
        ASSERT_NE(result, nullptr);
        // The vector keeps every result alive, so equal pointers mean one shared object and not a
        // reused address.
        EXPECT_EQ(result, results.front());
    }
}
}  // namespace
}  // namespace halvex::factory
