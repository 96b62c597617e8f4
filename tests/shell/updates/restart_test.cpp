// Restarting after an update: the new program is started without a shell
// from its trial folder, the restart waits for it to take the installed
// folder's place, its trial folder goes when it does not run, and a new
// version on trial ends itself when its page does not work in time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/updates/bundle_install.hpp"
#include "shell/updates/restart.hpp"
#include "shell_test_support.hpp"
#include "update_test_support.hpp"

namespace tallyfin::shell {
namespace {

namespace fs = std::filesystem;
using namespace testing;

using namespace std::chrono_literals;

int wait_for(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(StartProgram, RunsAProgramAndRefusesWhatTheKernelWillNotRun) {
    TempFolder folder;
    const fs::path marker = folder.path() / "ran";
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // empty: it starts
    };
    const Case cases[] = {
        {"script", "#!/bin/sh\ntouch '" + marker.string() + "'\n", ""},
        // No interpreter line: a shell would run it anyway, exec does not.
        {"shell-text", "touch '" + marker.string() + "'\n", "Exec format error"},
        {"garbage",
         std::string("\x7f"
                     "ELF\x02\x01\x01 not a real program"),
         "Exec format error"},
        {"missing", "", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(marker);
        fs::path program = folder.path() / c.name;
        if (!c.text.empty()) {
            write_file(program, c.text);
            fs::permissions(program, fs::perms(0755));
        }
        Result<pid_t> child = start_program(program.string());
        if (c.error[0] == '\0') {
            ASSERT_TRUE(child) << child.error();
            int status = wait_for(*child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_TRUE(fs::exists(marker));
        } else {
            ASSERT_FALSE(child);
            EXPECT_EQ(child.error(), program.string() + ": " + c.error);
            ::usleep(100000);
            EXPECT_FALSE(fs::exists(marker));
        }
    }
}

// The installed 1.0.0 and a new 1.0.1 unpacked beside it for its trial.
class AwaitStart : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(apps());
        root = apps() / "rivezezer-tallyfin";
        trial = apps() / ".rivezezer-tallyfin.update-abc123";
        make_tree(root, "1.0.0");
        make_tree(trial, "1.0.1");
        Result<ProgramPlace> found = program_place((trial / kProgramFileName).string());
        ASSERT_TRUE(found) << found.error();
        place = *found;
    }

    // Starts a stand-in for the new program: a script running `body`.
    pid_t start(const std::string& body) {
        fs::path script = folder.path() / "new-program";
        write_file(script, "#!/bin/sh\n" + body + "\n");
        fs::permissions(script, fs::perms(0755));
        Result<pid_t> child = start_program(script.string());
        EXPECT_TRUE(child) << child.error();
        return child ? *child : -1;
    }

    fs::path apps() const { return folder.path() / "apps"; }
    std::vector<std::string> beside() { return names_in(apps()); }

    TempFolder folder;
    fs::path root;
    fs::path trial;
    ProgramPlace place;
};

TEST_F(AwaitStart, ANewProgramThatTakesThePlaceKeepsIt) {
    // Its page works after a moment, and it goes on running or ends.
    for (const char* body : {"exec sleep 30", "sleep 1"}) {
        SCOPED_TRACE(body);
        SetUp();
        pid_t child = start(body);
        std::thread page([this] {
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(confirm_start(place));
        });
        Status started = await_start(child, place, 10s);
        page.join();
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(tree_version(root), "1.0.1");
        EXPECT_EQ(beside(), std::vector<std::string>{"rivezezer-tallyfin"});
        ::kill(child, SIGKILL);
        wait_for(child);
    }
}

TEST_F(AwaitStart, ANewProgramThatDoesNotRunIsNotInstalled) {
    struct Case {
        const char* body;
        std::chrono::milliseconds limit;
        std::string detail;
    };
    const Case cases[] = {
        {"exit 3", 10s, "it ended with exit status 3 before it was ready"},
        {"kill -SEGV $$", 10s,
         "it was ended by signal 11 (" + std::string(strsignal(SIGSEGV)) + ") before it was ready"},
        {"exec sleep 30", 1s, "it was not ready within 1 second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        SetUp();
        auto began = std::chrono::steady_clock::now();
        Status started = await_start(start(c.body), place, c.limit);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(),
                  "The new version could not be started, so it was not installed. "
                  "Your version is unchanged: " +
                      c.detail);
        EXPECT_LT(std::chrono::steady_clock::now() - began, c.limit + 5s);
        EXPECT_EQ(tree_version(root), "1.0.0");
        EXPECT_EQ(beside(), std::vector<std::string>{"rivezezer-tallyfin"});
    }
}

TEST_F(AwaitStart, ARestartOfAProgramTheKernelRefusesEndsTheTrialAtOnce) {
    // The new program is not one this machine runs.
    write_file(trial / kProgramFileName, "not a program at all\n");
    keep_for_restart(TrialInstall{place, std::make_shared<FolderLock>(trial.string())});
    FakePlatform platform;
    std::optional<Status> outcome;
    restart_program((root / kProgramFileName).string(), platform.main_thread_poster(),
                    [&](Status done) { outcome = done; });
    ASSERT_TRUE(platform.pump_until([&] { return outcome.has_value(); }));
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(),
              "The new version could not be started, so it was not installed. Your version is "
              "unchanged: " +
                  (trial / kProgramFileName).string() + ": Exec format error");
    EXPECT_EQ(tree_version(root), "1.0.0");
    EXPECT_EQ(beside(), std::vector<std::string>{"rivezezer-tallyfin"});

    // The note is used up: a restart without an install starts the program
    // and waits for nothing.
    outcome.reset();
    restart_program("/bin/true", platform.main_thread_poster(),
                    [&](Status done) { outcome = done; });
    ASSERT_TRUE(platform.pump_until([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome) << outcome->error();
}

TEST_F(AwaitStart, ConfirmingTheStartOfTheInstalledProgramTidiesUp) {
    // A trial another copy still runs stays; an ended one and a half
    // download go.
    write_file(apps() / ".rivezezer-tallyfin.download-x1y2z3", "half");
    make_tree(apps() / ".rivezezer-tallyfin.update-busy01", "1.0.1");
    FolderLock running((apps() / ".rivezezer-tallyfin.update-busy01").string());
    Result<ProgramPlace> installed = program_place((root / kProgramFileName).string());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(confirm_start(*installed));
    EXPECT_EQ(beside(), (std::vector<std::string>{".rivezezer-tallyfin.update-busy01",
                                                  "rivezezer-tallyfin"}));
    EXPECT_EQ(tree_version(root), "1.0.0");
}

// A new version on trial ends itself when its page does not work in time,
// whoever started it; one that took the place goes on.
TEST_F(AwaitStart, ATrialThatDoesNotTakeThePlaceEndsAtItsLimit) {
    for (bool takes_place : {false, true}) {
        SCOPED_TRACE(takes_place);
        SetUp();
        auto began = std::chrono::steady_clock::now();
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            hold_trial(place, 500ms);
            if (takes_place && !take_place(place)) {
                ::_exit(3);
            }
            ::sleep(3);
            ::_exit(0);
        }
        if (!takes_place) {
            // Held while it runs: another copy's clean-up leaves it.
            std::this_thread::sleep_for(200ms);
            remove_install_leftovers(root.string());
            EXPECT_TRUE(fs::exists(trial));
        }
        int status = wait_for(child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), takes_place ? 0 : 1);
        if (!takes_place) {
            EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms);
        }
        EXPECT_EQ(tree_version(root), takes_place ? "1.0.1" : "1.0.0");
    }
}

}  // namespace
}  // namespace tallyfin::shell
