// The updater plugin against a stand-in update host: the signed version and
// platform of a bundle, the texts of its failures, the download's time
// limit, a new version's trial and the clean-up at start, and work that
// outlives the window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge/application.hpp"
#include "shell/config/context.hpp"
#include "shell/updates/bundle_install.hpp"
#include "shell/updates/updater_plugin.hpp"
#include "shell_test_support.hpp"
#include "update_test_support.hpp"

namespace tallyfin::shell {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

constexpr const char* kEndpoint = "https://updates.test/updates/latest.json";
constexpr const char* kBundleUrl = "https://updates.test/files/bundle.tar.gz";

// Answers requests by address from memory, in chunks, with a clock that
// each chunk moves on; requests may be held until released.
struct StandInHost {
    // Maps an address to its full answer body.
    std::map<std::string, std::string> files;
    // Maps an address to an error text; it is looked up before `files`, so a failure wins even
    // when a file is also present.
    std::map<std::string, std::string> failures;
    std::size_t chunk_size = 64 * 1024;
    // Amount the fake clock moves before each chunk is handed over; zero keeps the clock still.
    std::chrono::seconds per_chunk{0};
    // Atomic because serve runs on the plugin's worker while the clock may be read from another
    // thread.
    std::atomic<std::int64_t> now_seconds{0};

    // While `holding` is set, every serve call adds itself to `held`, wakes waiters, and blocks
    // until `holding` is cleared; a test waits on `changed` for `held` to reach a count.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int held = 0;

    // Order of a request: hold if asked, then a set failure, then 404 for an unknown address, then
    // started(size), then the chunks. An empty body gives started(0) and no chunks.
    Status serve(const FetchOptions& options, const FetchSink& sink) {
        {
            std::unique_lock lock(mutex);
            if (holding) {
                ++held;
                changed.notify_all();
                changed.wait(lock, [&] { return !holding; });
            }
        }
        if (auto failure = failures.find(options.url); failure != failures.end()) {
            return make_error(failure->second);
        }
        auto file = files.find(options.url);
        if (file == files.end()) {
            return make_error("the update server answered with HTTP status 404 for " + options.url);
        }
        if (sink.started) {
            sink.started(file->second.size());
        }
        std::string_view body = file->second;
        // 1 MiB in 64 KiB chunks makes 16 calls; a sink returning false ends the request with an
        // error.
        for (std::size_t at = 0; at < body.size(); at += chunk_size) {
            now_seconds += per_chunk.count();
            if (sink.chunk && !sink.chunk(body.substr(at, chunk_size))) {
                return make_error("the download was stopped");
            }
        }
        return {};
    }

    // Both callbacks capture this host. It is declared before `app` in the fixture, so the
    // application is destroyed first.
    UpdaterSetup setup(const fs::path& program) {
        UpdaterSetup setup;
        setup.program_path = program.string();
        setup.fetch = [this](const FetchOptions& options, const FetchSink& sink) {
            return serve(options, sink);
        };
        // The clock counts only the seconds the chunks add, starting from the epoch.
        setup.clock = [this] {
            return std::chrono::steady_clock::time_point(std::chrono::seconds(now_seconds.load()));
        };
        return setup;
    }
};

// An installed 1.0.0, a signing key its build trusts, and the application
// with only the updater plugin.
class Updater : public ::testing::Test {
  protected:
    void SetUp() override {
        root = folder.path() / "apps" / "rivezezer-tallyfin";
        make_tree(root, "1.0.0");
        keys = folder.path() / "keys";
        fs::create_directories(keys);
        // -W makes the key without a password, so signing below needs no input.
        ASSERT_EQ(
            shell("minisign -G -W -p " + quoted(keys / "k.pub") + " -s " + quoted(keys / "k.key")),
            0)
            << "minisign must be installed (scripts/setup.sh)";
        open_app();
    }

    // The application of the program at `program` (the installed one unless
    // given).
    void open_app(const fs::path& program = {}) {
        AppContext context = generate_context();
        context.updater.endpoints = {kEndpoint};
        // The trusted key is the base64 of the whole public key file.
        context.updater.pubkey = base64(read_file(keys / "k.pub"));
        Builder builder;
        // The updater plugin is the only one. It is told the installed program's path unless a
        // trial folder's program is given.
        builder.plugin(std::make_unique<UpdaterPlugin>(
            host.setup(program.empty() ? root / kProgramFileName : program)));
        app = builder.build(std::move(context), platform);
    }

    // The bundle of `version`, signed with the trusted comment `comment`,
    // announced by the manifest.
    void publish(const std::string& version, const std::string& comment,
                 const std::string& tamper = "") {
        fs::path stage = folder.path() / "stage";
        // The stage is rebuilt on each publish, so an earlier version's files never end up in the
        // bundle.
        fs::remove_all(stage);
        make_tree(stage / "rivezezer-tallyfin", version);
        fs::path bundle = folder.path() / "bundle.tar.gz";
        ASSERT_EQ(
            shell("tar -czf " + quoted(bundle) + " -C " + quoted(stage) + " rivezezer-tallyfin"),
            0);
        // The `comment` becomes minisign's trusted comment, which the plugin compares with the
        // version and platform.
        ASSERT_EQ(
            shell("minisign -S -s " + quoted(keys / "k.key") + " -m " + quoted(bundle) + " -x " +
                  quoted(folder.path() / "bundle.minisig") + " -t '" + comment + "'"),
            0);
        std::string bytes = read_file(bundle);
        if (!tamper.empty()) {
            // Flips one byte in the middle after signing; XOR with 0x5a always changes it, so the
            // signature no longer matches.
            bytes[bytes.size() / 2] ^= 0x5a;
        }
        host.files[kBundleUrl] = bytes;
        // The manifest announces the version with one linux-x86_64 entry: the bundle's address and
        // the base64 of the signature file.
        host.files[kEndpoint] =
            nlohmann::json{
                {"version", version},
                {"platforms",
                 {{"linux-x86_64",
                   {{"url", kBundleUrl},
                    {"signature", base64(read_file(folder.path() / "bundle.minisig"))}}}}}}
                .dump();
    }

    // Sends without waiting; each reply is appended to `answers`.
    void post(const char* command, const nlohmann::json& args) {
        app->on_page_message(updater_message(
            command, args, [this](std::string envelope) { answers.push_back(envelope); }));
    }

    nlohmann::json call(const char* command, const nlohmann::json& args) {
        std::size_t before = answers.size();
        post(command, args);
        // Pumps the main thread for up to 30 s until a new reply arrives; on timeout the result is
        // null JSON.
        EXPECT_TRUE(platform.pump_until([&] { return answers.size() > before; }, 30s)) << command;
        return answers.size() > before ? nlohmann::json::parse(answers.back()) : nlohmann::json();
    }

    // Checks, then downloads and installs; the install's answer.
    nlohmann::json update() {
        nlohmann::json found = call("check", nlohmann::json::object());
        EXPECT_EQ(found["ok"], true) << found.dump();
        // When nothing newer is found, the check's value is null, so its answer is returned as the
        // result.
        if (!found["value"].is_object()) {
            return found;
        }
        return call("download_and_install", {{"rid", found["value"]["rid"]}});
    }

    std::vector<std::string> beside() { return names_in(root.parent_path()); }

    TempFolder folder;
    fs::path root;
    fs::path keys;
    StandInHost host;
    FakePlatform platform;
    std::unique_ptr<Application> app;
    std::vector<std::string> answers;
};

TEST_F(Updater, TheSignatureMustNameThisVersionAndPlatform) {
    const std::string refused =
        "The downloaded update was made for another version or another kind of computer, so it "
        "was not installed. Your version is unchanged: its signature names \"";
    // In order, the comments differ from the expected one by platform, version, a trailing space,
    // program name, and a missing platform, so only an exact match passes.
    for (const char* comment :
         {"Rivezezer Tallyfin 1.0.1 linux-aarch64", "Rivezezer Tallyfin 1.0.2 linux-x86_64",
          "Rivezezer Tallyfin 1.0.1 linux-x86_64 ", "Other Program 1.0.1 linux-x86_64",
          "Rivezezer Tallyfin 1.0.1"}) {
        SCOPED_TRACE(comment);
        publish("1.0.1", comment);
        nlohmann::json answer = update();
        EXPECT_EQ(answer["ok"], false);
        EXPECT_EQ(answer["error"],
                  refused + comment + "\" instead of \"Rivezezer Tallyfin 1.0.1 linux-x86_64\"");
        EXPECT_EQ(tree_version(root), "1.0.0");
        EXPECT_EQ(beside(), std::vector<std::string>{"rivezezer-tallyfin"});
    }

    publish("1.0.1", "Rivezezer Tallyfin 1.0.1 linux-x86_64");
    nlohmann::json answer = update();
    EXPECT_EQ(answer, (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    // The new version waits beside the installed one for its trial.
    EXPECT_EQ(tree_version(root), "1.0.0");
    std::vector<std::string> names = beside();
    ASSERT_EQ(names.size(), 2u);
    // A prefix check: the trial folder's name starts with ".rivezezer-tallyfin.update-", and the
    // leading '.' sorts it before the installed folder.
    EXPECT_EQ(names[0].rfind(".rivezezer-tallyfin.update-", 0), 0u);
    EXPECT_EQ(tree_version(root.parent_path() / names[0]), "1.0.1");
}

TEST_F(Updater, FailuresSayWhatHappenedAndThatTheVersionIsUnchanged) {
    const std::string not_downloaded =
        "The update could not be downloaded, so it was not installed. Your version is "
        "unchanged: ";
    struct Case {
        const char* name;
        std::string failure;  // the stand-in host's failure for the bundle
        std::string error;
    };
    const Case cases[] = {
        {"status", "",
         not_downloaded + "the update server answered with HTTP status 404 for " + kBundleUrl},
        {"certificate",
         "the update server could not show a certificate that this computer trusts for it",
         not_downloaded +
             "the update server could not show a certificate that this computer trusts for it"},
        {"tampered", "",
         "The downloaded update is damaged or was not made by the maker of this program, so it "
         "was not installed. Your version is unchanged: its signature does not match the file"},
        {"unreadable signature", "",
         "The downloaded update is damaged or was not made by the maker of this program, so it "
         "was not installed. Your version is unchanged: its signature cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish("1.0.1", "Rivezezer Tallyfin 1.0.1 linux-x86_64",
                c.name == std::string("tampered") ? "tamper" : "");
        // Failures are cleared for each case because publish resets only `files`.
        host.failures.clear();
        if (!c.failure.empty()) {
            host.failures[kBundleUrl] = c.failure;
        }
        // Without the bundle, serve answers with its 404 text for that address.
        if (c.name == std::string("status")) {
            host.files.erase(kBundleUrl);
        }
        // The base64 signature is replaced by text that is not a signature.
        if (c.name == std::string("unreadable signature")) {
            nlohmann::json manifest = nlohmann::json::parse(host.files[kEndpoint]);
            manifest["platforms"]["linux-x86_64"]["signature"] = "not a signature";
            host.files[kEndpoint] = manifest.dump();
        }
        nlohmann::json answer = update();
        EXPECT_EQ(answer["ok"], false);
        EXPECT_EQ(answer["error"], c.error);
        EXPECT_EQ(tree_version(root), "1.0.0");
        EXPECT_EQ(beside(), std::vector<std::string>{"rivezezer-tallyfin"});
    }

    // A failed check is a console line for the page: said plainly too.
    host.files.erase(kEndpoint);
    EXPECT_EQ(
        call("check", nlohmann::json::object()),
        (nlohmann::json{{"ok", false},
                        {"error", std::string("Could not check for a newer version: the update "
                                              "server answered with HTTP status 404 for ") +
                                      kEndpoint}}));
    // Manifest text cut off in the middle, so it cannot be parsed.
    host.files[kEndpoint] = "{\"version\": ";
    EXPECT_EQ(
        call("check", nlohmann::json::object()),
        (nlohmann::json{
            {"ok", false},
            {"error",
             "Could not check for a newer version: The update manifest is not valid JSON."}}));
}

TEST_F(Updater, ADownloadThatTricklesEndsAtItsTimeLimit) {
    publish("1.0.1", "Rivezezer Tallyfin 1.0.1 linux-x86_64");
    // One megabyte, each 64 KB half a minute apart: the limit of 300 s plus
    // 32 s for the size passes at the twelfth.
    host.files[kBundleUrl] = std::string(1 << 20, 'x');
    // The clock gains 30 s before each chunk: 330 s after eleven, 360 s at the twelfth. That
    // passes 332, and the twelve chunks taken (768 KiB) appear as 0.8 MB.
    host.per_chunk = 30s;
    nlohmann::json answer = update();
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"],
              "The download of the update took longer than 332 seconds, so it was not installed. "
              "Your version is unchanged: 0.8 MB of 1 MB had arrived");
    EXPECT_EQ(tree_version(root), "1.0.0");
    EXPECT_EQ(beside(), std::vector<std::string>{"rivezezer-tallyfin"});

    struct Limit {
        std::optional<std::uint64_t> bytes;
        std::int64_t seconds;
    };
    // An unknown size gets 1800 s, and 0 bytes the base 300 s. One byte already adds a second, and
    // 32 MiB adds 1024 s. A tebibyte adds only 16384 s, so the extra is bounded.
    for (const Limit& limit :
         {Limit{std::nullopt, 1800}, Limit{0, 300}, Limit{1, 301},
          Limit{std::uint64_t{32} << 20, 300 + 1024}, Limit{std::uint64_t{1} << 40, 300 + 16384}}) {
        EXPECT_EQ(download_time_limit(limit.bytes).count(), limit.seconds);
    }
}

TEST_F(Updater, AtStartANewVersionOnTrialTakesThePlaceAndLeftoversGo) {
    const fs::path apps = root.parent_path();
    const fs::path trial = apps / ".rivezezer-tallyfin.update-r5t6y7";
    // The manifest names the installed version, so the check answers null and starts no download.
    host.files[kEndpoint] = R"({"version":"1.0.0","platforms":{}})";
    // Started from the installed folder, and from a trial folder beside it.
    for (bool on_trial : {false, true}) {
        SCOPED_TRACE(on_trial);
        // Leftovers are remade each round: a half download, an old trial, and the trial this
        // program may run from.
        write_file(apps / ".rivezezer-tallyfin.download-k3j2h1", "half a download");
        make_tree(apps / ".rivezezer-tallyfin.update-q9w8e7", "0.9.0");
        make_tree(trial, "1.0.1");
        open_app((on_trial ? trial : root) / kProgramFileName);
        EXPECT_EQ(call("check", nlohmann::json::object()),
                  (nlohmann::json{{"ok", true}, {"value", nullptr}}));
        // The clean-up runs off the main thread.
        for (int i = 0; i < 100 && beside().size() > 1; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(beside(), std::vector<std::string>{"rivezezer-tallyfin"});
        // Started from the trial folder, the 1.0.1 trial has taken the installed folder's place;
        // started from the installed folder, 1.0.0 stays.
        EXPECT_EQ(tree_version(root), on_trial ? "1.0.1" : "1.0.0");
    }
    // Its trial folder is gone, and it still updates the installed folder.
    publish("1.0.2", "Rivezezer Tallyfin 1.0.2 linux-x86_64");
    // The application still runs from the removed trial path, yet the new trial is unpacked beside
    // the installed folder.
    EXPECT_EQ(update(), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    std::vector<std::string> names = beside();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(tree_version(apps / names[0]), "1.0.2");
    EXPECT_EQ(tree_version(root), "1.0.1");
}

TEST_F(Updater, WorkOutlivingTheWindowAnswersNobody) {
    publish("1.0.1", "Rivezezer Tallyfin 1.0.1 linux-x86_64");
    nlohmann::json found = call("check", nlohmann::json::object());
    ASSERT_EQ(found["ok"], true);
    {
        std::lock_guard lock(host.mutex);
        host.holding = true;
    }
    // Both requests block inside serve until released.
    post("check", nlohmann::json::object());
    post("download_and_install", {{"rid", found["value"]["rid"]}, {"onEvent", "channel-7"}});
    {
        std::unique_lock lock(host.mutex);
        ASSERT_TRUE(host.changed.wait_for(lock, 20s, [&] { return host.held == 2; }));
    }
    // The window closes while both wait for the network: the application
    // and its context go.
    std::size_t answered = answers.size();
    // The application is destroyed while both workers are still blocked on the network.
    app.reset();
    {
        std::lock_guard lock(host.mutex);
        host.holding = false;
    }
    host.changed.notify_all();
    // The check's answer, the download's events and its answer still come
    // to the main thread, and are dropped there.
    std::size_t ran = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         ran < 5 && std::chrono::steady_clock::now() < deadline;) {
        // Five main-thread tasks are expected: the check's answer, the download's events and its
        // answer. Each is run and dropped.
        ran += platform.run_posted(1, 1s);
    }
    EXPECT_EQ(ran, 5u);
    EXPECT_EQ(answers.size(), answered);
    // No script was sent to the page, so the events on "channel-7" reached nobody.
    EXPECT_TRUE(platform.scripts.empty()) << platform.scripts.size();
}

}  // namespace
}  // namespace tallyfin::shell
