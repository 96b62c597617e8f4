#include "shell/platform/background.hpp"

#include <thread>
#include <utility>

namespace tallyfin::shell {

void run_in_background(std::function<void()> work) {
    // Each job is network-bound and rare (an update check, a download), so a
    // thread of its own is simplest; nothing waits for it.
    std::thread(std::move(work)).detach();
}

}  // namespace tallyfin::shell
