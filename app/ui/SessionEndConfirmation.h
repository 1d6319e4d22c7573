#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/host/Host.h"

namespace halvex {

// Commands that would cut off a connected iPad ask first. Process-wide and main thread only: while one
// confirmation is scheduled or shown, every other guarded click (window and menu alike) is ignored.
class SessionEndConfirmation {
  public:
    static bool pending() { return pending_; }

    // Runs `action` at once without a session; otherwise, after the current event, asks with `title`.
    static void guard(const std::shared_ptr<Host>& host, std::string title, std::function<void()> action);
    // The modal question; `action` runs only on "Encerrar sessão" while `remembered` is still active.
    static void confirmSessionEnd(const std::shared_ptr<Host>& host, const std::string& title,
                                  const std::function<void()>& action, const Uuid& remembered);

  private:
    static inline bool pending_ = false;
};

}  // namespace halvex
