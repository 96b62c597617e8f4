// Restarting the program, after an update or on its own. The new program is
// started directly (no shell tries a file the kernel refuses), and after an
// update the previous program, kept beside the new one, goes back in place
// when the new one does not show that it runs.
//
// The sign that a new version runs: once its page is working it takes away
// what the update left beside it, the previous program included, in one
// rename (remove_install_leftovers). The copy that restarts watches for
// that, for the new program ending, and for its time limit.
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

// Notes the install that the next restart starts; replaces an earlier note.
void keep_for_restart(SwappedInstall swapped);

// Starts `program` as a new process with this one's environment, default
// signal handling and no descriptors but the standard three. A file the
// kernel will not run is an error ("Exec format error").
Result<pid_t> start_program(const std::string& program);

// After an install: waits until the new program `child` has taken the
// previous program away (it runs), has ended, or `limit` has passed (it is
// then ended); in the latter two the previous program goes back.
Status await_start(pid_t child, const SwappedInstall& swapped, std::chrono::milliseconds limit);

// Starts `program` again. After an install noted with keep_for_restart the
// wait of await_start runs off the main thread. `done` is called on the main
// thread with success (this copy may end) or the error (this copy goes on).
void restart_program(const std::string& program, const PostToMain& post,
                     std::function<void(Status)> done,
                     std::chrono::milliseconds limit = kStartLimit);

// The installed program's sign that it runs; also removes what interrupted
// updates left. Does nothing for a copy not installed from a bundle.
void confirm_start(const std::string& program_path);

}  // namespace tallyfin::shell
