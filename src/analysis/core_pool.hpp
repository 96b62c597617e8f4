// The pool of the machine's cores (at most eight) that the analyses read
// their reports on. It is made once, on first use, and lives as long as the
// program; a command's own thread joins in while it waits, so a machine of
// one or two cores gives the same answers, only later.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>

namespace tallyfin {

// How a report's records are read.
struct ReadingPlan {
    // On the pool's cores, or all on the calling thread.
    bool parallel = true;
    // About how many bytes of text one chunk of records spans. A chunk's
    // records are read into memory and added up while they are still in
    // the core's cache; much smaller chunks cost more in bookkeeping.
    std::size_t chunk_bytes = std::size_t{256} << 10;
    // Set by the caller once the read's answer no longer matters (a report
    // read beside it failed, and that failure is the answer): the read then
    // ends before its next chunk, with an answer that is not to be used.
    const std::atomic<bool>* abandoned = nullptr;
};

// Everything on the calling thread, as the answers are defined.
inline constexpr ReadingPlan kOneThread{false};

// Number of threads the pool runs (the calling thread included).
std::size_t pool_threads();

// Runs the tasks and returns once all are done: together on the pool's
// cores when `parallel`, else one after another in the order given. The
// tasks must not write to the same memory.
void run_together(bool parallel, std::initializer_list<std::function<void()>> tasks);

// Runs task(0) to task(count - 1) as run_together runs its tasks.
void run_each(bool parallel, std::size_t count, const std::function<void(std::size_t)>& task);

// Runs the work on this thread inside the pool, so that the parallel
// algorithms it starts spread over the pool's threads.
void in_pool(const std::function<void()>& work);

}  // namespace tallyfin
