// Restarting after an update: the new program is started without a shell,
// the restart waits for the sign that it runs, and the previous program goes
// back when it does not run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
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

// A new version in place of the old one, the old one kept beside.
class AwaitStart : public ::testing::Test {
  protected:
    void SetUp() override {
        swapped.root = (apps() / "rivezezer-tallyfin").string();
        swapped.previous = (apps() / ".rivezezer-tallyfin.update-abc123").string();
        make_tree(swapped.root, "1.0.1");
        make_tree(swapped.previous, "1.0.0");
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
    SwappedInstall swapped;
};

TEST_F(AwaitStart, ANewProgramThatRunsKeepsItsPlace) {
    // It runs, tidies up beside itself, and goes on running.
    pid_t child = start("sleep 0.3; mv '" + swapped.previous + "' '" + apps().string() +
                        "/.rivezezer-tallyfin.removing-abc123u'; exec sleep 30");
    Status started = await_start(child, swapped, 10s);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(tree_version(swapped.root), "1.0.1");
    ::kill(child, SIGKILL);
    wait_for(child);
}

TEST_F(AwaitStart, ANewProgramThatDoesNotRunIsRolledBack) {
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
        Status started = await_start(start(c.body), swapped, c.limit);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(),
                  "The new version could not be started, so the previous version was put back. "
                  "Your version is unchanged: " +
                      c.detail);
        EXPECT_LT(std::chrono::steady_clock::now() - began, c.limit + 5s);
        EXPECT_EQ(tree_version(swapped.root), "1.0.0");
        EXPECT_EQ(beside(), std::vector<std::string>{"rivezezer-tallyfin"});
    }
}

TEST_F(AwaitStart, ARestartOfAProgramTheKernelRefusesRollsBackAtOnce) {
    // The installed "new" program is not one this machine runs.
    write_file(fs::path(swapped.root) / kProgramFileName, "not a program at all\n");
    keep_for_restart(swapped);
    FakePlatform platform;
    std::optional<Status> outcome;
    restart_program((fs::path(swapped.root) / kProgramFileName).string(),
                    platform.main_thread_poster(), [&](Status done) { outcome = done; });
    ASSERT_TRUE(platform.pump_until([&] { return outcome.has_value(); }));
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(),
              "The new version could not be started, so the previous version "
              "was put back. Your version is unchanged: " +
                  swapped.root + "/amazon-tallyfin: Exec format error");
    EXPECT_EQ(tree_version(swapped.root), "1.0.0");
    EXPECT_EQ(beside(), std::vector<std::string>{"rivezezer-tallyfin"});

    // The note is used up: a restart without an install starts the program
    // and waits for nothing.
    make_tree(swapped.root, "1.0.0");
    outcome.reset();
    restart_program("/bin/true", platform.main_thread_poster(),
                    [&](Status done) { outcome = done; });
    ASSERT_TRUE(platform.pump_until([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome) << outcome->error();
}

TEST_F(AwaitStart, ConfirmingTheStartTakesThePreviousProgramAway) {
    write_file(apps() / ".rivezezer-tallyfin.download-x1y2z3", "half");
    confirm_start((fs::path(swapped.root) / kProgramFileName).string());
    EXPECT_EQ(beside(), std::vector<std::string>{"rivezezer-tallyfin"});
    EXPECT_EQ(tree_version(swapped.root), "1.0.1");
    // A copy not installed from a bundle leaves its folder alone.
    write_file(apps() / ".rivezezer-tallyfin.download-x1y2z3", "half");
    fs::remove(fs::path(swapped.root) / kVersionFileName);
    confirm_start((fs::path(swapped.root) / kProgramFileName).string());
    EXPECT_EQ(beside(), (std::vector<std::string>{".rivezezer-tallyfin.download-x1y2z3",
                                                  "rivezezer-tallyfin"}));
}

}  // namespace
}  // namespace tallyfin::shell
