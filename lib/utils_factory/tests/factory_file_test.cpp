// Factory files: the configured key opens them; every damaged or foreign input gives nothing, logged; no secret
// ever reaches a log line.
#include <halvex/factory/factory_file.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <gtest/gtest.h>

#include <halvex/common/settings_file.hpp>

#include "calibration_writer.hpp"
#include "factory_test_support.hpp"
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>

namespace {
namespace testcalib = halvex::tools::testcalib;
using halvex::common::level;

// Has no serial number, so it would not do for a Calibration. That does not matter here, as the
// tests only compare the decrypted text with it.
const std::string document = "<configuration><product displayName=\"A\"/></configuration>";

// Writes settings whose key setting names `key_file` and builds the process's settings store from them.
void use_settings(const halvex::test::temp_directory& directory, const std::string& key_file)
{
    directory.write(
        "settings/core.settings",
        halvex::test::settings_document("<property id=\"factory_calibration_key_file\" value=\"" + key_file + "\"/>"));
    // The settings file has to be written before this call, because the store is built from the
    // directory passed here. A later instance("") gives access to the same store.
    halvex::common::settings_file::instance((directory.path() / "settings").string());
}

std::string hex(const std::string& bytes)
{
    std::string out;
    // Passing true pumps the whole input through at once, so the result is complete when the
    // constructor returns. Each Crypto++ filter owns the one attached to it, so the objects made
    // with new need no delete. The digits are lower case.
    CryptoPP::StringSource(bytes, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false));
    return out;
}

class FactoryFile : public ::testing::Test {
protected:
    // Every test gets its own key pair. The private key is reached only through the setting, as
    // the code under test does it, while the public key is read here for encrypting. The keys must
    // be generated before either step.
    void SetUp() override
    {
        testcalib::generate_key_pair(directory_.path() / "keys");
        use_settings(directory_, (directory_.path() / "keys" / "private.der").string());
        public_key_ = testcalib::read_file(directory_.path() / "keys" / "public.der");
    }

    std::string encrypt(const std::string& text, const std::string& password) const
    {
        return testcalib::encrypt_factory(text, public_key_, password);
    }

    // Lives as long as the fixture, so the key file named in the settings stays in place for the
    // whole test.
    halvex::test::temp_directory directory_;
    std::string public_key_;
};

// What a row hands to the reader: bytes for decrypt_string and a file for decrypt_file, or only a path.
struct FactoryRow {
    const char* name;
    // The fixture is passed as its base class because FactoryFileTable is declared further down;
    // rows that need encrypted() cast it back. The directory `other` has room for a second key
    // pair.
    std::function<std::string(const FactoryFile& fixture, const halvex::test::temp_directory& other)> bytes;
    bool opens;
    // When set, nothing is written to the path and only decrypt_file is run.
    bool file_missing = false;
};

class FactoryFileTable : public FactoryFile, public ::testing::WithParamInterface<FactoryRow> {
public:
    // Public because the row lambdas call it from outside the class, where the protected encrypt()
    // is out of reach.
    std::string encrypted(const std::string& password) const { return encrypt(document, password); }
};

TEST_P(FactoryFileTable, OpensOnlyAWholeFileForTheKey)
{
    halvex::test::temp_directory other;
    const std::string bytes = GetParam().bytes(*this, other);
    const auto path = directory_.path() / "init.daq";
    if (!GetParam().file_missing) {
        testcalib::write_file(path, bytes);
    }
    // Runs the same bytes through both entry points, which must agree. The file reader comes
    // first, so a row without a file can leave the loop after it.
    for (const auto& read :
         std::vector<std::function<std::string()>>{[&] { return halvex::factory::decrypt_file(path.string()); },
                                                   [&] { return halvex::factory::decrypt_string(bytes); }}) {
        // A new sink for each reader, so the exact line counts below apply to one call.
        halvex::test::scoped_recording_sink sink;
        const std::string text = read();
        if (GetParam().opens) {
            EXPECT_EQ(text, document);
            EXPECT_TRUE(sink.records().empty());
        } else {
            EXPECT_EQ(text, "");
            EXPECT_EQ(halvex::test::texts_at(sink, level::error),
                      std::vector<std::string>{"Could not read Factory File."});
            // The failure also leaves exactly one debug line; its text is not checked here.
            EXPECT_EQ(halvex::test::texts_at(sink, level::debug).size(), 1u);
        }
        // Without a file there is nothing more to test: the bytes are empty, and the row
        // "empty_input" covers that case for decrypt_string.
        if (GetParam().file_missing) {
            break;
        }
    }
}

const char* password = "Wd2bL4kCw9UrH8rE";

// The header takes the first 384 bytes and the body follows. Rows cut the file around that border,
// damage the body, use a foreign key or an unusable password, or pass plain XML; only the last row
// opens.
INSTANTIATE_TEST_SUITE_P(
    Table, FactoryFileTable,
    ::testing::Values(FactoryRow{"empty_input", [](const auto&, const auto&) { return std::string(); }, false},
                      FactoryRow{"missing_file", [](const auto&, const auto&) { return std::string(); }, false, true},
                      FactoryRow{"shorter_than_a_header",
                                 [](const auto& f, const auto&) {
                                     // One byte short of the 384-byte header.
                                     return static_cast<const FactoryFileTable&>(f).encrypted(password).substr(0, 383);
                                 },
                                 false},
                      FactoryRow{"header_without_body",
                                 [](const auto& f, const auto&) {
                                     // Exactly the header, which leaves a body of zero bytes.
                                     return static_cast<const FactoryFileTable&>(f).encrypted(password).substr(0, 384);
                                 },
                                 false},
                      FactoryRow{"changed_body_byte",
                                 [](const auto& f, const auto&) {
                                     auto bytes = static_cast<const FactoryFileTable&>(f).encrypted(password);
                                     // Flips the lowest bit of the byte at offset 30 in the body,
                                     // which is index 414 of the file. The change must be noticed
                                     // and not just yield slightly different text.
                                     bytes[384 + 30] ^= 1;
                                     return bytes;
                                 },
                                 false},
                      FactoryRow{"header_for_another_key",
                                 [](const auto&, const auto& other) {
                                     // The file is whole and well formed, but its header was made
                                     // with a public key whose private half is not the configured
                                     // one.
                                     testcalib::generate_key_pair(other.path());
                                     return testcalib::encrypt_factory(
                                         document, testcalib::read_file(other.path() / "public.der"), password);
                                 },
                                 false},
                      FactoryRow{"password_with_a_zero_byte",
                                 [](const auto& f, const auto&) {
                                     // The length 11 counts three letters, the zero byte and seven
                                     // more letters. Without it the string would end at the zero
                                     // byte and the password would be an ordinary "abc".
                                     return static_cast<const FactoryFileTable&>(f).encrypted(
                                         std::string("abc\0defghij", 11));
                                 },
                                 false},
                      FactoryRow{"plain_xml", [](const auto&, const auto&) { return document; }, false},
                      FactoryRow{"valid",
                                 [](const auto& f, const auto&) {
                                     return static_cast<const FactoryFileTable&>(f).encrypted(password);
                                 },
                                 true}),
    [](const auto& row) { return std::string(row.param.name); });

// The reader is never told a password, so it has to recover it from the file with the private key.
// The two passwords also differ in length, 16 and 17 characters.
TEST_F(FactoryFile, TwoPasswordsOpenToTheSameText)
{
    EXPECT_EQ(halvex::factory::decrypt_string(encrypt(document, "first-password-1")), document);
    EXPECT_EQ(halvex::factory::decrypt_string(encrypt(document, "second-password-2")), document);
}

TEST_F(FactoryFile, NoSecretReachesTheLogOrTheSettingsText)
{
    const std::string key = testcalib::read_file(directory_.path() / "keys" / "private.der");
    const std::string secret_password = "S3cretFactoryPassw0rd";
    halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(halvex::factory::decrypt_string(encrypt(document, secret_password)), document);
    // One good and one damaged file are read under the same sink, so the log lines of both
    // outcomes are searched.
    auto damaged = encrypt(document, secret_password);
    damaged.back() ^= 1;
    EXPECT_EQ(halvex::factory::decrypt_string(damaged), "");
    // Without any log line the search below would pass without having looked at anything.
    ASSERT_FALSE(sink.records().empty());

    std::vector<std::string> secrets{secret_password, hex(secret_password), hex(key)};
    // Cuts the key into pieces of 32 bytes, raw and in hex, so a log line holding only part of the
    // key is found too. The condition admits full pieces only; a shorter rest appears just in the
    // hex form of the whole key.
    for (std::size_t at = 0; at + 32 <= key.size(); at += 32) {
        secrets.push_back(key.substr(at, 32));
        secrets.push_back(hex(key.substr(at, 32)));
    }
    const std::string settings = halvex::common::settings_file::instance("").to_string();
    // Shows that this really is the store set up for the test, and that naming the key file's path
    // is allowed while its content is not.
    EXPECT_NE(settings.find((directory_.path() / "keys" / "private.der").string()), std::string::npos);
    for (const auto& secret : secrets) {
        for (const auto& text : sink.texts()) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
        EXPECT_EQ(settings.find(secret), std::string::npos);
    }
}

// The key setting: absent, unreadable, not a key and no regular file each fail every decryption, naming the setting
// (and the file, with the reason, when it gave no bytes). A pipe or device must neither block nor fill memory.
struct KeyRow {
    const char* name;
    // Creates the file where the row needs one and returns the path that goes into the setting.
    std::function<std::string(const halvex::test::temp_directory&)> key_file;
    const char* reason;  // what the error line says of the file after its path; "" when nothing
};
class FactoryKeyUnusable : public ::testing::TestWithParam<KeyRow> {};

TEST_P(FactoryKeyUnusable, FailsEveryDecryptionNamingTheSetting)
{
    halvex::test::temp_directory directory;
    testcalib::generate_key_pair(directory.path() / "keys");
    // The encrypted bytes fit a real key pair that is then not configured, so the key setting is
    // the only cause of the failure.
    const std::string bytes = testcalib::encrypt_factory(
        document, testcalib::read_file(directory.path() / "keys" / "public.der"), password);
    const std::string key_file = GetParam().key_file(directory);
    use_settings(directory, key_file);
    ::alarm(120);  // a blocking read fails the test instead of hanging it
    // The second round shows that a failed key load gives the same two error lines again and does
    // not turn into a silent failure.
    for (int round = 0; round < 2; ++round) {
        halvex::test::scoped_recording_sink sink;
        EXPECT_EQ(halvex::factory::decrypt_string(bytes), "");
        const auto errors = halvex::test::texts_at(sink, level::error);
        // Has to be an ASSERT, since the lines below index both elements.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_NE(errors[0].find("'factory_calibration_key_file'"), std::string::npos);
        const std::string reason = GetParam().reason;
        if (!reason.empty()) {
            EXPECT_NE(errors[0].find("'" + key_file + "' " + reason), std::string::npos) << errors[0];
        }
        EXPECT_EQ(errors[1], "Could not read Factory File.");
    }
    ::alarm(0);
}
// The file "not_a_key" can be read but holds 1792 times the same letter, so no reason about the
// file is expected. The pipe and the device must be turned down by their file type.
INSTANTIATE_TEST_SUITE_P(
    Table, FactoryKeyUnusable,
    ::testing::Values(
        KeyRow{"absent", [](const auto&) { return std::string(); }, ""},
        KeyRow{"unreadable", [](const auto& d) { return (d.path() / "no_such.der").string(); }, "does not exist"},
        KeyRow{"not_a_key",
               [](const auto& d) { return d.write("keys/not_a_key.der", std::string(1792, 'k')).string(); }, ""},
        KeyRow{"named_pipe",
               [](const auto& d) {
                   const auto pipe = d.path() / "key.fifo";
                   // Nobody opens the writing end, so a plain blocking open for reading would wait
                   // forever. Mode 0600 lets the owner read it, which rules out permissions as the
                   // cause.
                   EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
                   return pipe.string();
               },
               "is not a regular file"},
        KeyRow{"dev_zero", [](const auto&) { return std::string("/dev/zero"); }, "is not a regular file"}),
    [](const auto& row) { return std::string(row.param.name); });
}  // namespace
