// The updater's pieces: version precedence, the update manifest, minisign
// signatures made by the minisign tool, and the bundle install.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/bridge/application.hpp"
#include "shell/startup/startup.hpp"
#include "shell/updates/bundle_install.hpp"
#include "shell/updates/minisign.hpp"
#include "shell/updates/semver.hpp"
#include "shell/updates/update_manifest.hpp"
#include "shell/updates/updater_plugin.hpp"
#include "shell_test_support.hpp"

namespace tallyfin::shell {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::TempFolder;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

int shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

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
    for (std::size_t i = 0; i < rising.size(); ++i) {
        Result<SemVer> a = parse_semver(rising[i]);
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(compare_semver(*a, *a), std::strong_ordering::equal) << rising[i];
        for (std::size_t j = i + 1; j < rising.size(); ++j) {
            Result<SemVer> b = parse_semver(rising[j]);
            ASSERT_TRUE(b) << b.error();
            EXPECT_EQ(compare_semver(*a, *b), std::strong_ordering::less)
                << rising[i] << " < " << rising[j];
            EXPECT_EQ(compare_semver(*b, *a), std::strong_ordering::greater)
                << rising[j] << " > " << rising[i];
        }
    }
}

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

TEST(SemVer, RefusesWhatIsNotAVersion) {
    for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0+",
                             "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", " 1.0.0", "1.0.0 ", "a.b.c",
                             "1.0.x", "-1.0.0", "V1.0.0", "99999999999999999999.0.0"}) {
        Result<SemVer> version = parse_semver(text);
        ASSERT_FALSE(version) << '"' << text << '"';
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

TEST(UpdateManifest, ReadsAGoodManifest) {
    Result<UpdateManifest> manifest = parse_update_manifest(kManifest);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.0.1");
    EXPECT_EQ(manifest->notes, "Faster reports.");
    EXPECT_EQ(manifest->pub_date, "2026-12-01T10:00:00Z");
    ASSERT_EQ(manifest->platforms.size(), 2u);
    EXPECT_EQ(manifest->platforms.at("linux-x86_64").url, "https://updates.example/b.tar.gz");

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
    for (const Case& c : cases) {
        Result<UpdateManifest> manifest = parse_update_manifest(c.text);
        ASSERT_FALSE(manifest) << c.text;
        EXPECT_EQ(manifest.error(), c.error) << c.text;
    }
}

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
    EXPECT_EQ(build_target(), "linux-x86_64");
}

// --- minisign ---------------------------------------------------------------

// Key pairs and signatures made by the minisign tool itself.
class Minisign : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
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
    static MinisignPublicKey key(const char* name = "key.pub") {
        Result<MinisignPublicKey> parsed = parse_minisign_public_key(text(name));
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed ? *parsed : MinisignPublicKey{};
    }
    static Status verify(const std::string& signature_text, const std::string& signed_data,
                         const char* key_name = "key.pub") {
        Result<MinisignSignature> signature = parse_minisign_signature(signature_text);
        if (!signature) {
            return signature.take_error();
        }
        return verify_minisign(signed_data, *signature, key(key_name));
    }

    static inline TempFolder* folder = nullptr;
    static inline std::string data;
};

std::string base64(const std::string& text) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 |
                     (unsigned char)text[i + 2];
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63],
                alphabet[n & 63]};
    }
    if (i + 1 == text.size()) {
        unsigned n = (unsigned char)text[i] << 16;
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == text.size()) {
        unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
}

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
        Status from_file = verify_minisign_file((folder->path() / "file").string(),
                                                *parse_minisign_signature(text(name)), key());
        EXPECT_TRUE(from_file) << name << ": " << from_file.error();
    }
    // The key in the configuration's form: base64 of the two-line text.
    Result<MinisignPublicKey> configured = parse_minisign_public_key(base64(text("key.pub")));
    ASSERT_TRUE(configured) << configured.error();
    EXPECT_EQ(configured->key, key().key);
}

TEST_F(Minisign, TamperedFileIsRefused) {
    std::string tampered = data;
    tampered[10] ^= 1;
    for (const char* name : {"prehashed.sig", "legacy.sig"}) {
        Status status = verify(text(name), tampered);
        ASSERT_FALSE(status) << name;
        EXPECT_EQ(status.error(), "The update's signature does not match the downloaded file.");
        EXPECT_FALSE(verify(text(name), data + "x")) << name;
    }
}

TEST_F(Minisign, WrongKeyIsRefused) {
    Status status = verify(text("other.sig"), data);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("signed with another key"), std::string::npos) << status.error();

    // The same key id with another key's bytes fails on the signature itself.
    MinisignPublicKey forged = key("other.pub");
    forged.key_id = key().key_id;
    Result<MinisignSignature> signature = parse_minisign_signature(text("prehashed.sig"));
    ASSERT_TRUE(signature);
    EXPECT_FALSE(verify_minisign(data, *signature, forged));
}

TEST_F(Minisign, AlteredTrustedCommentIsRefused) {
    std::string signature = text("prehashed.sig");
    std::size_t at = signature.find("version 1.0.1");
    ASSERT_NE(at, std::string::npos);
    signature.replace(at, 13, "version 9.9.9");
    Status status = verify(signature, data);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "The update's signature has a trusted comment that was not signed.");
}

TEST_F(Minisign, MalformedSignaturesAndKeysAreRefused) {
    std::string good = text("prehashed.sig");
    std::vector<std::string> lines;
    std::stringstream in(good);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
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
        EXPECT_EQ(parsed.error(), "The update's signature is not a minisign signature.");
    }
    for (const char* key_text : {"", "untrusted comment: x\nAAAA\n", "RWQ=", "a b c"}) {
        EXPECT_FALSE(parse_minisign_public_key(key_text)) << key_text;
    }
}

TEST_F(Minisign, TheConfiguredKeyIsAMinisignKey) {
    Result<MinisignPublicKey> configured =
        parse_minisign_public_key(generate_context().updater.pubkey);
    ASSERT_TRUE(configured) << configured.error();
    EXPECT_EQ(minisign_key_id_text(configured->key_id), "6AFDC079E1F3E2BB");
    EXPECT_TRUE(generate_context().updater.ca_file.empty());
}

// --- bundle install ---------------------------------------------------------

// An installed program folder and bundles of other versions beside it.
class BundleInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        root = folder.path() / "apps" / "rivezezer-tallyfin";
        make_tree(root, "1.0.0");
        bundle = make_bundle("1.0.1");
    }

    // A program folder of one version: the program's bytes name it too.
    static void make_tree(const fs::path& dir, const std::string& version) {
        write_file(dir / kProgramFileName, "#!/bin/sh\necho " + version + "\n");
        fs::permissions(dir / kProgramFileName, fs::perms(0755));
        write_file(dir / kVersionFileName, version + "\n");
        write_file(dir / "icons" / "128x128.png", "png of " + version);
    }

    fs::path make_bundle(const std::string& version, const std::string& extra = "") {
        fs::path stage = folder.path() / ("stage-" + version);
        make_tree(stage / "rivezezer-tallyfin", version);
        if (!extra.empty()) {
            EXPECT_EQ(shell("cd " + quoted(stage) + " && " + extra), 0) << extra;
        }
        fs::path out = folder.path() / ("bundle-" + version + ".tar.gz");
        EXPECT_EQ(shell("tar -czf " + quoted(out) + " -C " + quoted(stage) + " rivezezer-tallyfin"),
                  0);
        return out;
    }

    // The installed folder holds one whole version; which one.
    std::string installed_version() {
        std::string version = read_file(root / kVersionFileName);
        EXPECT_FALSE(version.empty());
        version.pop_back();
        EXPECT_EQ(read_file(root / kProgramFileName), "#!/bin/sh\necho " + version + "\n");
        EXPECT_EQ(read_file(root / "icons" / "128x128.png"), "png of " + version);
        return version;
    }

    std::vector<std::string> beside_root() {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(root.parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TempFolder folder;
    fs::path root;
    fs::path bundle;
};

TEST_F(BundleInstall, ReplacesTheProgramFolder) {
    Status installed = install_bundle(bundle.string(), root.string(), {"1.0.1", nullptr});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed_version(), "1.0.1");
    EXPECT_EQ(beside_root(), std::vector<std::string>{"rivezezer-tallyfin"});
    EXPECT_EQ(fs::status(root / kProgramFileName).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(fs::status(root / kVersionFileName).permissions() & fs::perms::owner_exec,
              fs::perms::none);
}

TEST_F(BundleInstall, InterruptedAtEveryStepLeavesOneWholeProgram) {
    const InstallStep steps[] = {
        InstallStep::clean_leftovers, InstallStep::unpack,    InstallStep::sync, InstallStep::swap,
        InstallStep::sync_swap,       InstallStep::remove_old};
    for (InstallStep stop : steps) {
        SCOPED_TRACE(static_cast<int>(stop));
        fs::remove_all(root.parent_path());
        make_tree(root, "1.0.0");
        InstallOptions crash;
        crash.before_step = [stop](InstallStep step) { return step != stop; };
        EXPECT_FALSE(install_bundle(bundle.string(), root.string(), crash));
        std::string version = installed_version();
        bool swapped = stop == InstallStep::sync_swap || stop == InstallStep::remove_old;
        EXPECT_EQ(version, swapped ? "1.0.1" : "1.0.0");

        // The next install runs through and tidies up what the crash left.
        Status again = install_bundle(bundle.string(), root.string());
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(installed_version(), "1.0.1");
        EXPECT_EQ(beside_root(), std::vector<std::string>{"rivezezer-tallyfin"});
    }
}

TEST_F(BundleInstall, BadBundlesLeaveTheProgramUntouched) {
    write_file(folder.path() / "truncated.tar.gz",
               read_file(bundle).substr(0, read_file(bundle).size() / 2));
    write_file(folder.path() / "not-a-bundle.tar.gz", "plain text, not a bundle");
    struct Case {
        fs::path bundle;
        std::string expected_version;
        std::string error;
    };
    const Case cases[] = {
        {bundle, "1.0.2", "The update bundle holds version 1.0.1, not 1.0.2."},
        {folder.path() / "truncated.tar.gz", "", "The update bundle "},
        {folder.path() / "not-a-bundle.tar.gz", "", "The update bundle"},
        {folder.path() / "missing.tar.gz", "", "The update bundle could not be opened"},
        {make_bundle("1.0.3", "ln -s /etc/passwd rivezezer-tallyfin/link"), "",
         "The update bundle holds something other than files and folders"},
        {make_bundle("1.0.4", "rm rivezezer-tallyfin/amazon-tallyfin"), "",
         "The update bundle holds no amazon-tallyfin program."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle.string());
        Status status =
            install_bundle(c.bundle.string(), root.string(), {c.expected_version, nullptr});
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().rfind(c.error, 0), 0u) << status.error();
        EXPECT_EQ(installed_version(), "1.0.0");
        EXPECT_EQ(beside_root(), std::vector<std::string>{"rivezezer-tallyfin"});
    }
}

TEST_F(BundleInstall, EntriesOutsideTheFolderAreRefused) {
    fs::path stage = folder.path() / "evil";
    make_tree(stage / "rivezezer-tallyfin", "1.0.1");
    write_file(stage / "outside", "x");
    for (const std::string& extra :
         {std::string("rivezezer-tallyfin/../outside"), std::string("outside")}) {
        fs::path out = folder.path() / "evil.tar.gz";
        ASSERT_EQ(shell("tar -czf " + quoted(out) + " -C " + quoted(stage) +
                        " rivezezer-tallyfin " + extra),
                  0);
        Status status = install_bundle(out.string(), root.string());
        ASSERT_FALSE(status) << extra;
        EXPECT_EQ(status.error().rfind("The update bundle holds a file outside its folder", 0), 0u)
            << status.error();
        EXPECT_EQ(installed_version(), "1.0.0");
        EXPECT_FALSE(fs::exists(root.parent_path() / "outside"));
    }
}

TEST_F(BundleInstall, OnlyABundleInstallUpdatesItself) {
    Result<std::string> found = installed_bundle_root((root / kProgramFileName).string());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, root.string());
    fs::remove(root / kVersionFileName);
    EXPECT_FALSE(installed_bundle_root((root / kProgramFileName).string()));
    EXPECT_FALSE(installed_bundle_root("/usr/bin/some-build/amazon-tallyfin-automation"));
}

// --- the plugin ---------------------------------------------------------------

TEST(UpdaterPlugin, IsRegisteredFirstAndRefusesUnknownUpdates) {
    FakePlatform platform;
    auto app = make_app_builder(nullptr).build(generate_context(), platform);
    ASSERT_FALSE(app->plugin_names().empty());
    EXPECT_EQ(app->plugin_names().front(), "updater");

    std::vector<std::string> answers;
    auto post = [&](const nlohmann::json& args, const char* command) {
        PageMessage message;
        message.window_label = "main";
        message.origin = kPageOrigin;
        message.page_uri = "tallyfin://localhost/index.html";
        message.body = nlohmann::json{
            {"kind", "plugin"},
            {"plugin", "updater"},
            {"command", command},
            {"args", args}}.dump();
        message.reply = [&](std::string envelope) { answers.push_back(envelope); };
        app->on_page_message(std::move(message));
    };
    const std::string gone =
        R"({"ok":false,"error":"The update is no longer available; check for updates again."})";
    post({{"rid", 99}, {"onEvent", "channel-1"}}, "download_and_install");
    post({{"rid", "1"}}, "install");
    post(nlohmann::json::object(), "download");
    ASSERT_EQ(answers.size(), 3u);
    for (const std::string& answer : answers) {
        EXPECT_EQ(answer, gone);
    }
}

}  // namespace
}  // namespace tallyfin::shell
