#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace halvex {

// SIGINT and SIGTERM, taken from the signal handler to the main loop through a pipe, call `terminate` there.
class TerminationSignals {
  public:
    explicit TerminationSignals(std::function<void()> terminate);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  private:
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace halvex
