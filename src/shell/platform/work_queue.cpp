#include "shell/platform/work_queue.hpp"

namespace tallyfin::shell {

SerialQueue::SerialQueue() : worker_([this] { work(); }) {}

SerialQueue::~SerialQueue() {
    finish();
}

void SerialQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void SerialQueue::post(std::function<void()> task, AtClose at_close) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back({std::move(task), at_close});
    }
    wake_.notify_one();
}

void SerialQueue::drop_reads() {
    // The dropped tasks are let go outside the lock: they may hold a
    // call's whole arguments.
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        std::deque<Task> kept;
        for (Task& task : tasks_) {
            (task.at_close == AtClose::drop ? dropped : kept).push_back(std::move(task));
        }
        tasks_.swap(kept);
    }
}

void SerialQueue::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                return;  // stopping, and nothing is left
            }
            task = std::move(tasks_.front().run);
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task answers its own failures; nothing may end the worker.
        }
    }
}

}  // namespace tallyfin::shell
