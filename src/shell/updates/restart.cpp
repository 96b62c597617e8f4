#include "shell/updates/restart.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

extern char** environ;

namespace tallyfin::shell {

namespace {

// The install waiting for its restart; the main thread notes and takes it.
std::mutex noted_mutex;
std::optional<SwappedInstall> noted;

std::optional<SwappedInstall> take_noted() {
    std::lock_guard lock(noted_mutex);
    std::optional<SwappedInstall> swapped = std::move(noted);
    noted.reset();
    return swapped;
}

// The new program took the previous one away: it runs.
bool previous_gone(const SwappedInstall& swapped) {
    struct stat info {};
    return ::lstat(swapped.previous.c_str(), &info) != 0 && errno == ENOENT;
}

std::string ending_text(int status) {
    if (WIFSIGNALED(status)) {
        return "it was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "it ended with exit status " + std::to_string(WEXITSTATUS(status));
}

// The previous program goes back; the text says what the seller has now.
Error rolled_back(const SwappedInstall& swapped, const std::string& detail) {
    if (Status back = roll_back_install(swapped); !back) {
        return make_error(
            "The new version could not be started, and the previous version could "
            "not be put back: " +
            detail + "; " + back.error());
    }
    return unchanged_error(
        "The new version could not be started, so the previous version was put "
        "back",
        detail);
}

}  // namespace

void keep_for_restart(SwappedInstall swapped) {
    std::lock_guard lock(noted_mutex);
    noted = std::move(swapped);
}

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

Status await_start(pid_t child, const SwappedInstall& swapped, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (previous_gone(swapped)) {
            return {};
        }
        int status = 0;
        pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno == ECHILD)) {
            if (previous_gone(swapped)) {
                return {};  // it ran, then ended on its own
            }
            return rolled_back(swapped, ended == child
                                            ? ending_text(status) + " before it was ready"
                                            : "it ended before it was ready");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            if (previous_gone(swapped)) {
                // It got ready just as it was ended: start it once more.
                (void)start_program(swapped.root + "/" + kProgramFileName);
                return {};
            }
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
            return rolled_back(swapped, "it was not ready within " + std::to_string(seconds) +
                                            (seconds == 1 ? " second" : " seconds"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void restart_program(const std::string& program, const PostToMain& post,
                     std::function<void(Status)> done, std::chrono::milliseconds limit) {
    std::optional<SwappedInstall> swapped = take_noted();
    Result<pid_t> child = start_program(program);
    if (!swapped) {
        post([done = std::move(done), child = std::move(child)]() mutable {
            if (child) {
                done({});
            } else {
                done(make_error("The program could not be started again: " + child.error()));
            }
        });
        return;
    }
    if (!child) {
        Error failed = rolled_back(*swapped, child.error());
        post([done = std::move(done), failed = std::move(failed)] { done(failed); });
        return;
    }
    run_in_background([post, done = std::move(done), child = *child, swapped = *swapped, limit] {
        Status started = await_start(child, swapped, limit);
        post([done, started = std::move(started)] { done(started); });
    });
}

void confirm_start(const std::string& program_path) {
    Result<std::string> root = installed_bundle_root(program_path);
    if (root) {
        remove_install_leftovers(*root);
    }
}

}  // namespace tallyfin::shell
