// Restarting the program, after an update or on its own. The new program is
// started directly (no shell tries a file the kernel refuses).
//
// After an update the new program starts from the folder it was unpacked
// into, on trial. Once its page works it takes the installed folder's place
// itself, in one exchange of the two folders (confirm_start). The copy that
// restarts watches for that, for the new program ending, and for its time
// limit, and removes the trial folder when the new program did not run.
// Nothing touches the installed folder before the new program works, so a
// restarting copy that ends meanwhile (its window closed, killed, a power
// cut) leaves the installed program as it was.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "report/result.hpp"
#include "shell/platform/background.hpp"
#include "shell/updates/bundle_install.hpp"

namespace tallyfin::shell {

// How long a new version has to show that it runs.
inline constexpr std::chrono::milliseconds kStartLimit = std::chrono::seconds(60);

// How long a new version on trial gives itself: it ends when its page does
// not work by then. The copy that started it, while it runs, ends it sooner.
inline constexpr std::chrono::milliseconds kTrialLimit = kStartLimit + std::chrono::seconds(5);

// Notes the install that the next restart starts; replaces an earlier note.
void keep_for_restart(TrialInstall trial);

// Starts `program` as a new process with this one's environment, default
// signal handling and no descriptors but the standard three. A file the
// kernel will not run is an error ("Exec format error").
Result<pid_t> start_program(const std::string& program);

// After an install: waits until the new program `child` has taken the
// installed folder's place (it runs), has ended, or `limit` has passed (it
// is then ended); in the latter two its trial folder is removed.
Status await_start(pid_t child, const ProgramPlace& trial, std::chrono::milliseconds limit);

// Starts the installed program that `program` stands for again; after an
// install noted with keep_for_restart, the new version from its trial
// folder, with the wait of await_start off the main thread. `done` is
// called on the main thread with success (this copy may end) or the error
// (this copy goes on).
void restart_program(const std::string& program, const PostToMain& post,
                     std::function<void(Status)> done,
                     std::chrono::milliseconds limit = kStartLimit);

// For a program started from `place`, when it is a new version on trial:
// holds its folder, so that no other copy's clean-up takes it, and ends the
// program when it has not taken the installed folder's place within
// `limit`. Does nothing for any other start.
void hold_trial(const ProgramPlace& place, std::chrono::milliseconds limit = kTrialLimit);

// The sign that the page of the program started from `place` works. A new
// version on trial takes the installed folder's place; then what updates
// left beside it goes.
Status confirm_start(const ProgramPlace& place);

}  // namespace tallyfin::shell
