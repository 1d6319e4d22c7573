/*
 * Runs a fixed set of threads, each with its own io_context, and measures the CPU time they use. A
 * caller picks a thread with least and holds the result of its count for as long as the connection
 * lives, which steers later choices.
 */
#include "tools/service/ConnectionThreads.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>

namespace halvex::service {

namespace {

double secondsOf(clockid_t clock) {
    timespec used{};
    if (::clock_gettime(clock, &used) != 0) {
        return 0;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

}  // namespace

// The work guard exists before the thread starts, so run does not return while there is nothing to
// do.
ConnectionThreads::Thread::Thread() : work_(context_.get_executor()), thread_([this] { context_.run(); }) {
    clockid_t clock{};
    if (::pthread_getcpuclockid(thread_.native_handle(), &clock) == 0) {
        clock_ = clock;
    }
}

ConnectionThreads::Thread::~Thread() {
    work_.reset();
    // stop ends run even with handlers pending; join then waits for the one still executing.
    context_.stop();
    thread_.join();
}

ConnectionThreads::Counted ConnectionThreads::Thread::count() {
    connections_.fetch_add(1);
    return Counted(&connections_);
}

double ConnectionThreads::Thread::busySeconds() const {
    return clock_ ? secondsOf(*clock_) : 0;
}

ConnectionThreads::ConnectionThreads(std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) {
        threads_.emplace_back();
    }
}

ConnectionThreads::Thread& ConnectionThreads::least() {
    // Ties go to the earliest thread. There must be at least one.
    return *std::min_element(threads_.begin(), threads_.end(), [](const Thread& one, const Thread& other) {
        return one.connections() < other.connections();
    });
}

std::size_t ConnectionThreads::usableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0) {
        return std::max(1u, std::thread::hardware_concurrency());
    }
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&cores)));
}

double ConnectionThreads::callerBusySeconds() {
    return secondsOf(CLOCK_THREAD_CPUTIME_ID);
}

}  // namespace halvex::service
