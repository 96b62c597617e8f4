/*
 * Keeps the stop flag in one atomic so any thread can set or read it without a lock.
 */
#include "reading/stop_reading.hpp"

#include <atomic>

namespace tallyfin {

namespace {
std::atomic<bool> stop_requested{false};
}  // namespace

void stop_reading(bool stop) {
    stop_requested.store(stop, std::memory_order_relaxed);
}

bool reading_stopped() {
    return stop_requested.load(std::memory_order_relaxed);
}

}  // namespace tallyfin
