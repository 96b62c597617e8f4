/*
 * Restarts the program, either after an update or on request, and watches a new version that is on
 * trial. keep_for_restart stores a TrialInstall under a mutex. restart_program takes that note,
 * spawns the program in the trial folder, and off the main thread lets await_start poll took_place
 * until the child takes the installed place, ends, or runs out of time; on failure the trial
 * folder is discarded. Without a note, restart_program simply spawns the installed program. The
 * started copy itself calls hold_trial, which locks its folder and ends the process if the place
 * is not taken in time, and then confirm_start.
 */
#include "shell/updates/restart.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

extern char** environ;

namespace tallyfin::shell {

namespace {

// The install waiting for its restart; the main thread notes and takes it.
std::mutex noted_mutex;
std::optional<TrialInstall> noted;

// std::move leaves the optional engaged with a moved-from value, so the reset is what makes a
// later take return empty; each note is therefore started by only one restart.
std::optional<TrialInstall> take_noted() {
    std::lock_guard lock(noted_mutex);
    std::optional<TrialInstall> trial = std::move(noted);
    noted.reset();
    return trial;
}

// The folder of a new version on trial, held for the life of the program.
std::unique_ptr<FolderLock> trial_hold;

std::string program_in(const std::string& folder) {
    return (std::filesystem::path(folder) / kProgramFileName).string();
}

// Turns a waitpid status into text: the signal number and its name when a signal ended the child,
// otherwise its exit code.
std::string ending_text(int status) {
    if (WIFSIGNALED(status)) {
        return "it was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "it ended with exit status " + std::to_string(WEXITSTATUS(status));
}

// Truncates to whole seconds: 60000 ms gives "60 seconds", 1000 ms gives "1 second", and 1500 ms
// also gives "1 second".
std::string seconds_text(std::chrono::milliseconds limit) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// The new version did not run: its trial folder goes, and the text says
// that the installed one is as it was.
Error not_started(const ProgramPlace& trial, const std::string& detail) {
    discard_trial(trial);
    return unchanged_error("The new version could not be started, so it was not installed", detail);
}

}  // namespace

void keep_for_restart(TrialInstall trial) {
    std::lock_guard lock(noted_mutex);
    noted = std::move(trial);
}

// In the child, every signal is unblocked and reset to its default action, and every descriptor
// from 3 upward is closed, so only stdin, stdout and stderr are inherited; argv holds just the
// path.
Result<pid_t> start_program(const std::string& program) {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A copy is made because argv needs non-const char pointers.
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t child = 0;
    // posix_spawn, unlike the exec-p family, never hands a refused file to
    // /bin/sh, and it reports exec's own failure.
    int rc = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        return make_error(program + ": " + std::strerror(rc));
    }
    return child;
}

// Polls every 50 ms. took_place is asked first in each round and again once the child has ended,
// so a child that took the place and then exited still counts as started. ECHILD means the child
// was already reaped elsewhere; it counts as ended, but with no status to report.
Status await_start(pid_t child, const ProgramPlace& trial, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (took_place(trial)) {
            return {};
        }
        int status = 0;
        pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno == ECHILD)) {
            if (took_place(trial)) {
                return {};  // it ran, then ended on its own
            }
            return not_started(trial, ended == child ? ending_text(status) + " before it was ready"
                                                     : "it ended before it was ready");
        }
        // At the deadline the child is killed and reaped, and took_place is asked once more,
        // because the child may have taken the place between the last check and the kill.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            if (took_place(trial)) {
                // It got ready just as it was ended: start it once more.
                (void)start_program(program_in(trial.root));
                return {};
            }
            return not_started(trial, "it was not ready within " + seconds_text(limit));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void restart_program(const std::string& program, const PostToMain& post,
                     std::function<void(Status)> done, std::chrono::milliseconds limit) {
    // Without a noted install, the installed program is started instead; done is still called
    // through post so that it runs on the main thread.
    std::optional<TrialInstall> trial = take_noted();
    if (!trial) {
        Result<pid_t> child = start_program(installed_program(program));
        post([done = std::move(done), child = std::move(child)]() mutable {
            if (child) {
                done({});
            } else {
                done(make_error("The program could not be started again: " + child.error()));
            }
        });
        return;
    }
    // If the spawn fails, not_started discards the trial folder right away, before done hears of
    // the error.
    Result<pid_t> child = start_program(program_in(trial->place.trial));
    if (!child) {
        Error failed = not_started(trial->place, child.error());
        post([done = std::move(done), failed = std::move(failed)] { done(failed); });
        return;
    }
    // The install's hold on the trial folder lasts as long as the wait.
    run_in_background([post, done = std::move(done), child = *child, trial = *trial, limit] {
        // await_start blocks for up to limit, which is why it runs here off the main thread; its
        // Status goes back to done through post.
        Status started = await_start(child, trial.place, limit);
        post([done, started = std::move(started)] { done(started); });
    });
}

// Only the first call with a non-empty trial folder does anything. The lock stays in trial_hold
// for the life of the program, and a detached thread sleeps for limit and then ends the process
// with _Exit(1), which skips destructors and atexit handlers, unless the place has been taken by
// then.
void hold_trial(const ProgramPlace& place, std::chrono::milliseconds limit) {
    if (place.trial.empty() || trial_hold) {
        return;
    }
    trial_hold = std::make_unique<FolderLock>(place.trial);
    std::thread([place, limit] {
        std::this_thread::sleep_for(limit);
        if (!took_place(place)) {
            std::fprintf(stderr,
                         "The new version's page did not work within %s, so it ends; the "
                         "installed version is unchanged.\n",
                         seconds_text(limit).c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }).detach();
}

// For a plain start (empty trial) only the leftovers are removed; if taking the place fails, the
// function returns before that clean-up.
Status confirm_start(const ProgramPlace& place) {
    if (!place.trial.empty()) {
        if (Status took = take_place(place); !took) {
            return took;
        }
    }
    remove_install_leftovers(place.root);
    return {};
}

}  // namespace tallyfin::shell
