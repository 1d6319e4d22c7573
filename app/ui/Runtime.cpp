#include "app/ui/Runtime.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace halvex {

Runtime::Runtime() {
    work_.emplace(io_.get_executor());
    thread_ = std::thread([this] { io_.run(); });
}

Runtime::~Runtime() {
    stop();
}

Executors Runtime::executors() {
    return {main_.get_executor(), io_.get_executor()};
}

void Runtime::stop(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) {
        return;
    }
    // Completions of cancelled operations may still be on their way from the I/O thread, so the loop runs
    // a little even when nothing is queued yet.
    auto start = std::chrono::steady_clock::now();
    auto settled = start + std::chrono::milliseconds(50);
    auto deadline = start + limit;
    for (auto now = start; (main_.pending() > 0 || now < settled) && now < deadline;
         now = std::chrono::steady_clock::now()) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    work_.reset();
    io_.stop();
    thread_.join();
}

}  // namespace halvex
