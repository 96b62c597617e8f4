// Work that must not hold up the window: it runs on a thread of its own and
// hands what it finds back to the main thread, where the page's calls are
// answered.
#pragma once

#include <functional>

namespace tallyfin::shell {

using MainThreadTask = std::function<void()>;
// Queues a task to run on the main thread; callable from any thread.
using PostToMain = std::function<void(MainThreadTask)>;

// Runs `work` off the main thread.
void run_in_background(std::function<void()> work);

}  // namespace tallyfin::shell
