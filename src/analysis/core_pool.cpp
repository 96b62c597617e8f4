/*
 * Runs groups of tasks on one shared TBB arena, or one after another on the calling thread when
 * parallelism is off or there is at most one task.
 */
#include "analysis/core_pool.hpp"

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <thread>

namespace tallyfin {

namespace {

constexpr unsigned kMostThreads = 8;

tbb::task_arena& pool() {
    // A function-local static, made once on first use; hardware_concurrency may report 0, which
    // the clamp turns into one thread.
    static tbb::task_arena arena(static_cast<int>(
        std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMostThreads)));
    return arena;
}

}  // namespace

std::size_t pool_threads() {
    return static_cast<std::size_t>(pool().max_concurrency());
}

void run_together(bool parallel, std::initializer_list<std::function<void()>> tasks) {
    if (!parallel || tasks.size() < 2) {
        for (const std::function<void()>& task : tasks) {
            task();
        }
        return;
    }
    pool().execute([&] {
        tbb::task_group group;
        for (const std::function<void()>& task : tasks) {
            // Capturing the task by reference holds because the initializer list outlives
            // group.wait() inside this call.
            group.run([&task] { task(); });
        }
        group.wait();
    });
}

void run_each(bool parallel, std::size_t count, const std::function<void(std::size_t)>& task) {
    if (!parallel || count < 2) {
        for (std::size_t i = 0; i < count; ++i) {
            task(i);
        }
        return;
    }
    pool().execute([&] {
        tbb::task_group group;
        for (std::size_t i = 0; i < count; ++i) {
            group.run([&task, i] { task(i); });
        }
        group.wait();
    });
}

void in_pool(const std::function<void()>& work) {
    pool().execute(work);
}

}  // namespace tallyfin
