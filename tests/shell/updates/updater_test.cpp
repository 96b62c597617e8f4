// The updater's pieces: version precedence, the update manifest, minisign
// signatures made by the minisign tool, and the plugin's registration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/bridge/application.hpp"
#include "shell/startup/startup.hpp"
#include "shell/updates/minisign.hpp"
#include "shell/updates/semver.hpp"
#include "shell/updates/update_manifest.hpp"
#include "shell/updates/updater_plugin.hpp"
#include "shell_test_support.hpp"
#include "update_test_support.hpp"

namespace tallyfin::shell {
namespace {

namespace fs = std::filesystem;
using testing::base64;
using testing::FakePlatform;
using testing::quoted;
using testing::read_file;
using testing::shell;
using testing::TempFolder;
using testing::write_file;

// --- versions ---------------------------------------------------------------

TEST(SemVer, PrecedenceTable) {
    // Each version ranks below the next one.
    const std::vector<std::string> rising = {
        "0.9.9",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1-0",
        "1.0.1",
        "1.0.10",
        "1.1.0",
        "1.9.0",
        "1.10.0",
        "2.0.0-rc.1",
        "2.0.0",
        "10.0.0",
        "18446744073709551615.0.0",
    };
    // Every pair is checked once: each version must equal itself, and each later version must rank
    // above it in both directions, so a comparison that is not antisymmetric fails. With 19
    // versions that makes 171 pairs.
    for (std::size_t i = 0; i < rising.size(); ++i) {
        Result<SemVer> a = parse_semver(rising[i]);
        ASSERT_TRUE(a) << a.error();
        // Comparing a version with itself must give equal, including pre-release tags that are
        // compared identifier by identifier.
        EXPECT_EQ(compare_semver(*a, *a), std::strong_ordering::equal) << rising[i];
        for (std::size_t j = i + 1; j < rising.size(); ++j) {
            Result<SemVer> b = parse_semver(rising[j]);
            ASSERT_TRUE(b) << b.error();
            // Testing a against b and b against a catches a comparison that answers less both
            // ways.
            EXPECT_EQ(compare_semver(*a, *b), std::strong_ordering::less)
                << rising[i] << " < " << rising[j];
            EXPECT_EQ(compare_semver(*b, *a), std::strong_ordering::greater)
                << rising[j] << " > " << rising[i];
        }
    }
}

// Build metadata after '+' and a leading lowercase 'v' play no part in precedence, so both sides
// of each case compare equal. For example, "1.0.0-rc.1+x" and "1.0.0-rc.1+y" differ only in
// metadata.
TEST(SemVer, BuildMetadataAndPrefix) {
    struct Case {
        const char* a;
        const char* b;
    };
    for (const Case& c : {Case{"1.0.0+build.5", "1.0.0"}, Case{"v1.2.3", "1.2.3"},
                          Case{"1.0.0-rc.1+x", "1.0.0-rc.1+y"}}) {
        Result<SemVer> a = parse_semver(c.a);
        Result<SemVer> b = parse_semver(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_semver(*a, *b), std::strong_ordering::equal) << c.a << " " << c.b;
    }
}

// These are refused for leading zeros, empty or bad identifiers, surrounding spaces, an uppercase
// 'V', or too few or too many parts. The 20-digit major number does not fit in 64 unsigned bits,
// while 18446744073709551615 above is the largest value that does and is accepted.
TEST(SemVer, RefusesWhatIsNotAVersion) {
    for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0+",
                             "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", " 1.0.0", "1.0.0 ", "a.b.c",
                             "1.0.x", "-1.0.0", "V1.0.0", "99999999999999999999.0.0"}) {
        Result<SemVer> version = parse_semver(text);
        ASSERT_FALSE(version) << '"' << text << '"';
        // The message is exact and wraps the input in double quotes, so callers can show it as it
        // stands.
        EXPECT_EQ(version.error(), "\"" + std::string(text) + "\" is not a semantic version");
    }
}

// --- manifest ---------------------------------------------------------------

const char* kManifest = R"({
  "version": "1.0.1",
  "notes": "Faster reports.",
  "pub_date": "2026-12-01T10:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://updates.example/b.tar.gz", "signature": "c2ln"},
    "windows-x86_64": {"url": "https://updates.example/setup.exe", "signature": "c2ln"}
  }
})";

// parse_update_manifest copies the fields out. choose_update then compares 1.0.0 with 1.0.1, finds
// the manifest newer, and fills the update from the manifest and the linux-x86_64 entry.
TEST(UpdateManifest, ReadsAGoodManifest) {
    Result<UpdateManifest> manifest = parse_update_manifest(kManifest);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.0.1");
    EXPECT_EQ(manifest->notes, "Faster reports.");
    EXPECT_EQ(manifest->pub_date, "2026-12-01T10:00:00Z");
    ASSERT_EQ(manifest->platforms.size(), 2u);
    EXPECT_EQ(manifest->platforms.at("linux-x86_64").url, "https://updates.example/b.tar.gz");

    // choose_update returns one of three results: an error, an empty optional when nothing is
    // newer, or the update itself.
    Result<std::optional<AvailableUpdate>> update =
        choose_update(*manifest, "1.0.0", "linux-x86_64");
    ASSERT_TRUE(update) << update.error();
    ASSERT_TRUE(update->has_value());
    const AvailableUpdate& found = **update;
    EXPECT_EQ(found.current_version, "1.0.0");
    EXPECT_EQ(found.version, "1.0.1");
    EXPECT_EQ(found.date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(found.notes, "Faster reports.");
    EXPECT_EQ(found.download.signature, "c2ln");

    // Optional keys may be absent or null.
    Result<UpdateManifest> bare =
        parse_update_manifest(R"({"version":"2.0.0","notes":null,"platforms":{}})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->notes, "");
    EXPECT_EQ(bare->pub_date, "");
}

// No update is offered when the current version equals or ranks above the manifest's. "2.0.0-rc.1"
// is a pre-release, yet it still ranks above 1.0.1.
TEST(UpdateManifest, NoUpdateWhenNotNewer) {
    Result<UpdateManifest> manifest = parse_update_manifest(kManifest);
    ASSERT_TRUE(manifest);
    for (const char* current : {"1.0.1", "1.0.2", "2.0.0-rc.1"}) {
        Result<std::optional<AvailableUpdate>> update =
            choose_update(*manifest, current, "linux-x86_64");
        ASSERT_TRUE(update) << update.error();
        EXPECT_FALSE(update->has_value()) << current;
    }
    // Not newer: no platform entry is needed.
    Result<std::optional<AvailableUpdate>> update = choose_update(*manifest, "1.0.1", "plan9-mips");
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->has_value());
    // A pre-release of the same numbers is older.
    update = choose_update(*manifest, "1.0.1-rc.2", "linux-x86_64");
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->has_value());
}

// Each text must fail with exactly its message. Errors inside a platform entry name the platform
// key, so a maintainer can tell which entry is wrong.
TEST(UpdateManifest, RefusesMalformedManifests) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "The update manifest is not valid JSON."},
        {"{\"version\": ", "The update manifest is not valid JSON."},
        {"<html>Not found</html>", "The update manifest is not valid JSON."},
        {"[1, 2]", "The update manifest is not a JSON object."},
        {R"({"platforms":{}})", "The update manifest has no \"version\"."},
        {R"({"version":101,"platforms":{}})",
         "The update manifest has a \"version\" that is not a text."},
        {R"({"version":"1.1","platforms":{}})",
         "The update manifest names the version \"1.1\", which is not a semantic version."},
        {R"({"version":"1.0.1","notes":["x"],"platforms":{}})",
         "The update manifest has a \"notes\" that is not a text."},
        {R"({"version":"1.0.1","pub_date":20261201,"platforms":{}})",
         "The update manifest has a \"pub_date\" that is not a text."},
        {R"({"version":"1.0.1"})", "The update manifest has no \"platforms\"."},
        {R"({"version":"1.0.1","platforms":[]})",
         "The update manifest has \"platforms\" that are not an object."},
        {R"({"version":"1.0.1","platforms":{"linux-x86_64":"https://x"}})",
         "The update manifest has an entry for linux-x86_64 that is not an object."},
        {R"({"version":"1.0.1","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "The update manifest has no \"url\" for linux-x86_64."},
        {R"({"version":"1.0.1","platforms":{"linux-x86_64":{"url":"https://x","signature":7}}})",
         "The update manifest has a \"signature\" for linux-x86_64 that is not a text."},
    };
    // ASSERT_FALSE stops the test before error() is read on a result that unexpectedly succeeded.
    for (const Case& c : cases) {
        Result<UpdateManifest> manifest = parse_update_manifest(c.text);
        ASSERT_FALSE(manifest) << c.text;
        EXPECT_EQ(manifest.error(), c.error) << c.text;
    }
}

// Parsing accepts any url text. The missing platform and the non-HTTPS address are caught only by
// choose_update, and only when the manifest version is newer.
TEST(UpdateManifest, NewerVersionNeedsAnHttpsEntryForThisPlatform) {
    Result<UpdateManifest> manifest = parse_update_manifest(kManifest);
    ASSERT_TRUE(manifest);
    Result<std::optional<AvailableUpdate>> update =
        choose_update(*manifest, "1.0.0", "linux-aarch64");
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), "The update manifest has no download for linux-aarch64.");

    Result<UpdateManifest> plain = parse_update_manifest(
        R"({"version":"1.0.1","platforms":{"linux-x86_64":{"url":"http://x/b","signature":"s"}}})");
    ASSERT_TRUE(plain);
    update = choose_update(*plain, "1.0.0", "linux-x86_64");
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(),
              "The update manifest gives a download address for linux-x86_64 that is not an "
              "HTTPS address.");
    // The test expects build_target() to be linux-x86_64, which ties these cases to that build.
    EXPECT_EQ(build_target(), "linux-x86_64");
}

// --- minisign ---------------------------------------------------------------

// Key pairs and signatures made by the minisign tool itself.
class Minisign : public ::testing::Test {
  protected:
    // Runs once for the whole suite. It writes a file of about 2000 numbered lines, makes two key
    // pairs with the minisign tool without a password (-W), and signs the file three times: a
    // default (prehashed) signature, a legacy one (-l), and one with the second key. All three
    // carry the trusted comment "version 1.0.1".
    static void SetUpTestSuite() {
        // The folder is held in a static pointer so every test reads the same files, and
        // TearDownTestSuite deletes it.
        folder = new TempFolder;
        const fs::path& dir = folder->path();
        data = "A release bundle, or any file.\n";
        for (int i = 0; i < 2000; ++i) {
            data += "line " + std::to_string(i) + "\n";
        }
        write_file(dir / "file", data);
        for (const char* name : {"key", "other"}) {
            ASSERT_EQ(shell("minisign -G -W -p " + quoted(dir / (std::string(name) + ".pub")) +
                            " -s " + quoted(dir / (std::string(name) + ".key"))),
                      0)
                << "minisign must be installed (scripts/setup.sh)";
        }
        // The lambda holds an ASSERT, so it returns void, and a failed signing returns only from
        // the lambda.
        auto sign = [&](const char* key, const char* out, const char* flags) {
            ASSERT_EQ(shell("minisign -S " + std::string(flags) + " -s " +
                            quoted(dir / (std::string(key) + ".key")) + " -x " + quoted(dir / out) +
                            " -t 'version 1.0.1' -m " + quoted(dir / "file")),
                      0);
        };
        sign("key", "prehashed.sig", "");
        sign("key", "legacy.sig", "-l");
        sign("other", "other.sig", "");
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    static std::string text(const char* name) { return read_file(folder->path() / name); }
    // If the key does not parse, EXPECT_TRUE records the failure and a default-constructed key is
    // returned so the caller can go on.
    static MinisignPublicKey key(const char* name = "key.pub") {
        Result<MinisignPublicKey> parsed = parse_minisign_public_key(text(name));
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed ? *parsed : MinisignPublicKey{};
    }
    // Parses the signature text, then verifies it against the named key. A parse error comes back
    // through the same Status, so tests see reading and checking failures alike.
    static Status verify(const std::string& signature_text, const std::string& signed_data,
                         const char* key_name = "key.pub") {
        Result<MinisignSignature> signature = parse_minisign_signature(signature_text);
        if (!signature) {
            return signature.take_error();
        }
        return verify_minisign(signed_data, *signature, key(key_name));
    }

    // Static inline members are shared by every test. data holds the exact bytes that were signed.
    static inline TempFolder* folder = nullptr;
    static inline std::string data;
};

// Both signature forms must parse, carry the -t text as the trusted comment, and be told apart by
// the prehashed flag.
TEST_F(Minisign, GoodSignaturesVerify) {
    Result<MinisignSignature> prehashed = parse_minisign_signature(text("prehashed.sig"));
    ASSERT_TRUE(prehashed) << prehashed.error();
    EXPECT_TRUE(prehashed->prehashed);
    EXPECT_EQ(prehashed->trusted_comment, "version 1.0.1");
    Result<MinisignSignature> legacy = parse_minisign_signature(text("legacy.sig"));
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_FALSE(legacy->prehashed);

    for (const char* name : {"prehashed.sig", "legacy.sig"}) {
        Status plain = verify(text(name), data);
        EXPECT_TRUE(plain) << name << ": " << plain.error();
        // The manifest may carry the signature file's text in base64.
        Status wrapped = verify(base64(text(name)), data);
        EXPECT_TRUE(wrapped) << name << ": " << wrapped.error();
        // verify_minisign_file reads the signed file from disk and must agree with verification of
        // the same bytes in memory.
        Status from_file = verify_minisign_file((folder->path() / "file").string(),
                                                *parse_minisign_signature(text(name)), key());
        EXPECT_TRUE(from_file) << name << ": " << from_file.error();
    }
    // The key in the configuration's form: base64 of the two-line text.
    Result<MinisignPublicKey> configured = parse_minisign_public_key(base64(text("key.pub")));
    ASSERT_TRUE(configured) << configured.error();
    // The key read from its base64 configuration form must hold the same key bytes as the key read
    // from plain text.
    EXPECT_EQ(configured->key, key().key);
}

// Flipping the lowest bit of byte 10 must make both signature forms fail with the same message,
// and so must appending one byte.
TEST_F(Minisign, TamperedFileIsRefused) {
    std::string tampered = data;
    tampered[10] ^= 1;
    for (const char* name : {"prehashed.sig", "legacy.sig"}) {
        Status status = verify(text(name), tampered);
        ASSERT_FALSE(status) << name;
        EXPECT_EQ(status.error(), "its signature does not match the file");
        EXPECT_FALSE(verify(text(name), data + "x")) << name;
    }
}

// other.sig is signed with the second key, so the key-id check fails first. rfind(..., 0) == 0
// tests that the message starts with the given prefix.
TEST_F(Minisign, WrongKeyIsRefused) {
    Status status = verify(text("other.sig"), data);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().rfind("it is signed with the key ", 0), 0u) << status.error();
    EXPECT_NE(status.error().find(", and this program trusts only the key "), std::string::npos);

    // The same key id with another key's bytes fails on the signature itself.
    MinisignPublicKey forged = key("other.pub");
    forged.key_id = key().key_id;
    Result<MinisignSignature> signature = parse_minisign_signature(text("prehashed.sig"));
    ASSERT_TRUE(signature);
    EXPECT_FALSE(verify_minisign(data, *signature, forged));
}

// The replacement has the same 13 characters as "version 1.0.1", so the file's layout stays intact
// and only the global signature over the trusted comment can catch the change.
TEST_F(Minisign, AlteredTrustedCommentIsRefused) {
    std::string signature = text("prehashed.sig");
    std::size_t at = signature.find("version 1.0.1");
    ASSERT_NE(at, std::string::npos);
    signature.replace(at, 13, "version 9.9.9");
    Status status = verify(signature, data);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "the trusted comment of its signature was not signed");
}

// A minisign signature file has four lines: untrusted comment, signature, trusted comment and
// global signature. Each variant breaks one of them, and each must give the same message.
TEST_F(Minisign, MalformedSignaturesAndKeysAreRefused) {
    std::string good = text("prehashed.sig");
    std::vector<std::string> lines;
    std::stringstream in(good);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Exactly four lines are required before lines[0] to lines[3] are indexed.
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> malformed = {
        "",
        "not a signature",
        "untrusted comment: x\n",
        lines[0] + "\n" + lines[1] + "\n",  // no trusted part
        lines[0] + "\n" + lines[1].substr(0, 20) + "\n" + lines[2] + "\n" + lines[3] + "\n",
        lines[0] + "\n" + lines[1] + "\n" + "comment: x\n" + lines[3] + "\n",
        lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + "!!!!\n",
        lines[0] + "\n" + "Rk" + lines[1].substr(2) + "\n" + lines[2] + "\n" + lines[3] + "\n",
        base64("garbage that decodes"),
    };
    for (const std::string& signature : malformed) {
        Result<MinisignSignature> parsed = parse_minisign_signature(signature);
        ASSERT_FALSE(parsed) << signature;
        EXPECT_EQ(parsed.error(), "its signature cannot be read");
    }
    // Empty, truncated or non-key texts must all fail with one message about the update key.
    for (const char* key_text : {"", "untrusted comment: x\nAAAA\n", "RWQ=", "a b c"}) {
        Result<MinisignPublicKey> key = parse_minisign_public_key(key_text);
        ASSERT_FALSE(key) << key_text;
        EXPECT_EQ(key.error(), "the update key cannot be read");
    }
}

// The key configured in the build must parse as a minisign key. The context must name exactly the
// one endpoint from update_endpoint(), use the key from update_pubkey(), and give no CA file.
TEST_F(Minisign, TheConfiguredKeyIsAMinisignKey) {
    Result<MinisignPublicKey> configured =
        parse_minisign_public_key(generate_context().updater.pubkey);
    ASSERT_TRUE(configured) << configured.error();
    // The build's settings: in a development build the development key and
    // a host that never resolves.
    EXPECT_EQ(generate_context().updater.endpoints, std::vector<std::string>{update_endpoint()});
    EXPECT_EQ(generate_context().updater.pubkey, update_pubkey());
    EXPECT_TRUE(generate_context().updater.ca_file.empty());
}

// --- the plugin ---------------------------------------------------------------

TEST(UpdaterPlugin, IsRegisteredFirstAndRefusesUnknownUpdates) {
    FakePlatform platform;
    auto app = make_app_builder(nullptr).build(generate_context(), platform);
    // front() on an empty list is undefined, so emptiness is asserted first.
    ASSERT_FALSE(app->plugin_names().empty());
    // The updater must be the first plugin in the registration order.
    EXPECT_EQ(app->plugin_names().front(), "updater");

    std::vector<std::string> answers;
    // Sends the named command with its arguments as a page message, and collects each reply
    // envelope in answers.
    auto post = [&](const nlohmann::json& args, const char* command) {
        app->on_page_message(testing::updater_message(
            command, args, [&](std::string envelope) { answers.push_back(envelope); }));
    };
    // No update check has run in this app, so any command about a pending update gets this answer.
    const std::string gone =
        R"({"ok":false,"error":"The update is no longer available; check for updates again."})";
    // The rid is given as a number, then as a string, then left out; all three must get the same
    // answer.
    post({{"rid", 99}, {"onEvent", "channel-1"}}, "download_and_install");
    post({{"rid", "1"}}, "install");
    post(nlohmann::json::object(), "download");
    // Exactly one reply per message must have arrived by the time the posts return.
    ASSERT_EQ(answers.size(), 3u);
    for (const std::string& answer : answers) {
        EXPECT_EQ(answer, gone);
    }
}

}  // namespace
}  // namespace tallyfin::shell
