// Work that must not hold up the window: a serial queue runs its tasks one
// at a time, in the order they were posted, on one worker thread of its own.
// What a task produces goes back to the main thread through the platform's
// post_to_main, where the page is answered.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tallyfin::shell {

// What becomes of a waiting task when the program ends: a write the page
// asked for is finished; a task that only reads is dropped.
enum class AtClose { finish, drop };

class SerialQueue {
  public:
    SerialQueue();
    // Runs the tasks still waiting, then ends the worker: work the page has
    // handed over (a cost price, an export) is finished, not dropped.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues a task behind every task posted before it. Any thread.
    void post(std::function<void()> task, AtClose at_close = AtClose::finish);

    // The program is ending: lets go of the waiting tasks posted with
    // AtClose::drop, unrun. The task running now, and the others, still run.
    void drop_reads();

    // Runs the tasks still waiting and ends the worker, as the destructor
    // does; later posts are not run. Not from a task of this queue.
    void finish();

  private:
    struct Task {
        std::function<void()> run;
        AtClose at_close = AtClose::finish;
    };
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

// Runs `work` on `queue` and hands its result to `done` on the main thread.
// `post_to_main` is the platform's (any callable taking a std::function).
template <class PostToMain, class Work, class Done>
void run_off_main(SerialQueue& queue, PostToMain post_to_main, Work work, Done done,
                  AtClose at_close = AtClose::finish) {
    queue.post(
        [post_to_main, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<decltype(work())>(work());
            post_to_main([done = std::move(done), result]() mutable { done(std::move(*result)); });
        },
        at_close);
}

}  // namespace tallyfin::shell
