// Deltas: sizes, round trips, and every damaged or wrong input failing without plaintext.
#include <halvex/factory/symmetric_encryption.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <cryptopp/cryptlib.h>
#include <cryptopp/hex.h>
#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include <halvex/test/recording_sink.hpp>
#include <halvex/test/temp_directory.hpp>

namespace {
using halvex::factory::SymmetricEncryption;

// These must equal the parameters behind encrypt_annotation_file and decrypt_annotation_blob,
// since tests below open the output of one side with the other. The 64 is the salt length in
// bytes, which is also the length of the file's front part.
const halvex::factory::EncryptionArgs delta_args{32, 16, 64, 100000};

// Binary mode and stream-buffer iterators keep each byte, including whitespace and line ends. A
// file that cannot be opened reads as an empty string.
std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before a test reads it back. Existing content is truncated.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The call fails with the Crypto++ exception after the one error line, and hands back nothing.
void expect_read_failure(const std::function<std::string()>& call)
{
    halvex::test::scoped_recording_sink sink;
    // If the call throws, the assignment never happens and the marker stays.
    std::string plaintext = "untouched";
    EXPECT_THROW(plaintext = call(), CryptoPP::Exception);
    EXPECT_EQ(plaintext, "untouched");
    // The same single text is expected for every cause, so the log does not tell a wrong key from
    // a damaged or missing file.
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"Could not read Annotation File."});
}

struct SizeRow {
    const char* name;
    std::size_t plaintext_bytes;
    // The 64 salt bytes, the padded ciphertext and a 32-byte tag. Padding always adds at least one
    // byte up to the next multiple of 16: 0 and 15 bytes both become 16, giving 64 + 16 + 32 =
    // 112, while 16 bytes become 32, giving 128.
    std::uintmax_t file_bytes;
};
class DeltaSizes : public ::testing::TestWithParam<SizeRow> {};

TEST_P(DeltaSizes, SaltPaddedCiphertextAndTag)
{
    halvex::test::temp_directory directory;
    const std::string plaintext(GetParam().plaintext_bytes, 'x');
    const auto file = directory.path() / "init.dac";
    halvex::factory::encrypt_annotation_file(plaintext, file.string(), "key");
    EXPECT_EQ(std::filesystem::file_size(file), GetParam().file_bytes);
    EXPECT_EQ(halvex::factory::decrypt_annotation_file(file.string(), "key"), plaintext);
}
INSTANTIATE_TEST_SUITE_P(Table, DeltaSizes,
                         ::testing::Values(SizeRow{"empty", 0, 112}, SizeRow{"fifteen", 15, 112},
                                           SizeRow{"one_block", 16, 128}),
                         [](const auto& row) { return std::string(row.param.name); });

// A delta file changed or replaced before it is read; `key` is the password the reader uses.
struct DamageRow {
    const char* name;
    // Edits the whole file content in place. Rows that damage nothing leave it as it was written.
    std::function<void(std::string& bytes)> damage;
    std::string key;
    // Deletes the file after it is written, to test the missing-file path.
    bool remove_file;
};
class DeltaRejects : public ::testing::TestWithParam<DamageRow> {};

TEST_P(DeltaRejects, WithoutPlaintext)
{
    halvex::test::temp_directory directory;
    const auto file = directory.path() / "init.dac";
    halvex::factory::encrypt_annotation_file("<configuration/>", file.string(), "key");
    std::string bytes = read_bytes(file);
    GetParam().damage(bytes);
    write_bytes(file, bytes);
    if (GetParam().remove_file) {
        std::filesystem::remove(file);
    }
    expect_read_failure([&] { return halvex::factory::decrypt_annotation_file(file.string(), GetParam().key); });
    // With the file removed, the bytes in memory are still intact and would decrypt, so the blob
    // check applies only to the other rows.
    if (!GetParam().remove_file) {
        expect_read_failure([&] { return halvex::factory::decrypt_annotation_blob(bytes, GetParam().key); });
    }
}
// The 16-byte text gives a file of 64 + 32 + 32 = 128 bytes: salt at 0 to 63, ciphertext at 64 to
// 95, tag at 96 to 127. Byte 3 is therefore salt, byte 70 ciphertext and the last byte tag.
// Cutting to 95 bytes leaves one less than salt and tag need together, even with no ciphertext
// between them.
INSTANTIATE_TEST_SUITE_P(Table, DeltaRejects,
                         ::testing::Values(DamageRow{"salt_byte", [](std::string& b) { b[3] ^= 1; }, "key", false},
                                           DamageRow{"ciphertext_byte", [](std::string& b) { b[70] ^= 1; }, "key",
                                                     false},
                                           DamageRow{"tag_byte", [](std::string& b) { b.back() ^= 1; }, "key", false},
                                           DamageRow{"wrong_key", [](std::string&) {}, "other key", false},
                                           DamageRow{"empty_file", [](std::string& b) { b.clear(); }, "key", false},
                                           DamageRow{"short_file", [](std::string& b) { b.resize(95); }, "key", false},
                                           DamageRow{"missing_file", [](std::string&) {}, "key", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Delta, TwoWritesOfOneTextDifferAndBothDecrypt)
{
    halvex::test::temp_directory directory;
    const auto first = directory.path() / "a.dac";
    const auto second = directory.path() / "b.dac";
    halvex::factory::encrypt_annotation_file("<configuration/>", first.string(), "key");
    halvex::factory::encrypt_annotation_file("<configuration/>", second.string(), "key");
    // Each write draws its own salt, so equal text and key still give different files. Tests can
    // therefore compare decrypted text, but not the bytes of two separate writes.
    EXPECT_NE(read_bytes(first), read_bytes(second));
    EXPECT_EQ(halvex::factory::decrypt_annotation_file(first.string(), "key"), "<configuration/>");
    EXPECT_EQ(halvex::factory::decrypt_annotation_file(second.string(), "key"), "<configuration/>");
}

TEST(Delta, EmptyAnnotationKeyIsAPassword)
{
    halvex::test::temp_directory directory;
    const auto file = directory.path() / "init.dac";
    halvex::factory::encrypt_annotation_file("text", file.string(), "");
    EXPECT_EQ(halvex::factory::decrypt_annotation_file(file.string(), ""), "text");
    expect_read_failure([&] { return halvex::factory::decrypt_annotation_file(file.string(), "key"); });
}

TEST(Delta, FileAndBlobReadTheSameAndTheSaltIsTheFilesFront)
{
    halvex::test::temp_directory directory;
    const auto file = directory.path() / "init.dac";
    halvex::factory::encrypt_annotation_file("same text", file.string(), "key");
    const std::string bytes = read_bytes(file);
    EXPECT_EQ(halvex::factory::decrypt_annotation_blob(bytes, "key"), "same text");

    // Built without the file's salt. decrypt_file takes the salt from the front of the file and
    // keeps it, which is why this object is not const and why get_salt afterwards returns the
    // file's first 64 bytes.
    SymmetricEncryption reader(SymmetricEncryption::from_string("key"), delta_args);
    EXPECT_EQ(reader.decrypt_file(file), "same text");
    const auto salt = reader.get_salt();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(salt.data()), salt.size()), bytes.substr(0, 64));
}

TEST(Delta, EncryptOutputOpensWithTheSameKeysButCarriesNoSalt)
{
    // No salt is passed in, so the object has one of its own, and get_salt hands it out for
    // building a second object with the same keys.
    const SymmetricEncryption writer(SymmetricEncryption::from_string("key"), delta_args);
    const std::string data = writer.encrypt("payload");
    EXPECT_EQ(writer.decrypt(data), "payload");

    const SymmetricEncryption rebuilt(SymmetricEncryption::from_string("key"), writer.get_salt(), delta_args);
    EXPECT_EQ(rebuilt.decrypt(data), "payload");

    SymmetricEncryption reader(SymmetricEncryption::from_string("key"), delta_args);
    // decrypt_blob expects the salt in front. The data is only padded ciphertext and tag, 16 + 32
    // = 48 bytes for "payload", which is shorter than the 64-byte salt alone.
    expect_read_failure([&] { return reader.decrypt_blob(data); });
}

TEST(Delta, PasswordFromAnXmlAttribute)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<configuration annotation_key="k1"/>)"));
    const auto block = SymmetricEncryption::from_xml(document.first_child(), "annotation_key");
    // The block holds exactly the two characters of the attribute, with no terminating zero that
    // would change the password.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), block.size()), "k1");
    // An absent attribute throws instead of passing as an empty password.
    EXPECT_THROW(SymmetricEncryption::from_xml(document.first_child(), "annotation_name"),
                 halvex::common::exception_base);
}

TEST(Delta, FailedWriteLeavesTheEarlierFile)
{
    halvex::test::temp_directory directory;
    const auto file = directory.path() / "init.dac";
    halvex::factory::encrypt_annotation_file("first", file.string(), "key");
    const std::string before = read_bytes(file);
    // Opened after the first write, so that only the failing write is recorded.
    halvex::test::scoped_recording_sink sink;
    EXPECT_THROW(
        halvex::factory::encrypt_annotation_file("second", (directory.path() / "none" / "x.dac").string(), "key"),
        CryptoPP::Exception);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"Could not write encrypted stream."});
    EXPECT_EQ(read_bytes(file), before);
    // Exactly one entry, the earlier file: the failed write left no partial file behind and did
    // not create the missing "none" directory.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(directory.path()), std::filesystem::directory_iterator()), 1);
}

TEST(Delta, NeitherTheAnnotationKeyNorThePlaintextReachesTheLog)
{
    halvex::test::temp_directory directory;
    const auto file = directory.path() / "init.dac";
    const std::string key = "Annotation-Key-7f3a";
    const std::string plaintext = "<configuration secret=\"Plain-Delta-Text-91\"/>";
    // Recording starts before the first write, so the log covers a successful write and read as
    // well as a failed read and a failed write.
    halvex::test::scoped_recording_sink sink;
    halvex::factory::encrypt_annotation_file(plaintext, file.string(), key);
    EXPECT_EQ(halvex::factory::decrypt_annotation_file(file.string(), key), plaintext);
    EXPECT_THROW(halvex::factory::decrypt_annotation_file(file.string(), key + "x"), CryptoPP::Exception);
    EXPECT_THROW(halvex::factory::encrypt_annotation_file(plaintext, (directory.path() / "no" / "f").string(), key),
                 CryptoPP::Exception);
    // Without this the loop below would pass on an empty log and prove nothing.
    ASSERT_FALSE(sink.records().empty());
    std::string key_hex;
    // The source owns the attached filters and deletes them, and `true` pumps all input at once.
    // The final `false` selects lower-case digits, the only hex form searched for.
    CryptoPP::StringSource(key, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(key_hex), false));
    for (const auto& text : sink.texts()) {
        // The attribute value is searched for on its own as well, so an excerpt of the plaintext
        // is caught even when the whole document is not logged.
        for (const std::string& secret : {key, key_hex, plaintext, std::string("Plain-Delta-Text-91")}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
}

// Made once from these inputs and kept: a change of the labels, the iteration count or the derivation order
// breaks it.
constexpr const char* known_password = "simproduct-delta";
constexpr const char* known_text = "<configuration annotation_name=\"known\"/>";
// A fixed pattern in which each byte is 7 more than the last, wrapping at 256: 1, 8, 15 and so on.
// It matches the start of the stored hex, 01 08 0F.
std::string known_salt()
{
    std::string salt(64, '\0');
    for (std::size_t i = 0; i < salt.size(); ++i) {
        salt[i] = static_cast<char>(i * 7 + 1);
    }
    return salt;
}
// salt (the 64 bytes of known_salt), ciphertext, tag
constexpr const char* known_delta_hex =
    "01080F161D242B323940474E555C636A71787F868D949BA2A9B0B7BEC5CCD3DAE1E8EFF6FD040B121920272E353C434A"
    "51585F666D747B828990979EA5ACB3BAA245C051956F8666CC3BE005F4BD8EE85F3D2D15E311A667B3EAE927A13430EF"
    "47E0C51AAE837797F31187C755ABF26D4725FA17C7DE477E4ECC232E3AA9BC4B12C92541B5D3576D39162534BB49C72A";

std::string from_hex(const std::string& hex)
{
    std::string bytes;
    CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(bytes)));
    return bytes;
}

// Checks both directions against stored bytes, which a round trip cannot do, since a change made
// to both sides would still round-trip. The 40-character text pads to 48 bytes, so the whole is 64
// + 48 + 32 = 144 bytes.
TEST(Delta, KnownAnswer)
{
    const std::string expected = from_hex(known_delta_hex);
    EXPECT_EQ(halvex::factory::decrypt_annotation_blob(expected, known_password), known_text);
    const SymmetricEncryption writer(SymmetricEncryption::from_string(known_password),
                                     SymmetricEncryption::from_string(known_salt()), delta_args);
    // Passing the salt in makes the output repeatable. encrypt returns no salt, so it is put in
    // front here to match the file layout.
    EXPECT_EQ(known_salt() + writer.encrypt(known_text), expected);
}
}  // namespace
