#pragma once

#include <functional>
#include <string>

namespace halvex {

// Opens the sign-in address in the user's browser. The account service sends the browser back to a
// "com.halvexremote.auth://finished?…" address, which reaches the answer of the attempt that opened it.
class Browser {
  public:
    // Receives the callback address, on the main thread.
    using Answer = std::function<void(std::string callback)>;

    virtual ~Browser() = default;

    // False when no browser could be started; `answer` is then never called.
    virtual bool open(const std::string& address, Answer answer) = 0;
};

}  // namespace halvex
