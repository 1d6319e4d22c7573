#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace halvex {

enum class LogCategory { general, display, permissions };

enum class LogLevel { info, error };

// The system's log: subsystem "com.halvexremote.mac" with its categories. Lines go to standard error.
// Never pass a token, proof, password, secret or key into a message.
class Log {
  public:
    using Sink = std::function<void(LogCategory, LogLevel, std::string_view)>;

    static void info(LogCategory category, std::string_view message);
    static void error(LogCategory category, std::string_view message);

    // Replaces where lines go (tests read them); an empty sink restores standard error. Returns the previous
    // one.
    static Sink setSink(Sink sink);

    static std::string_view name(LogCategory category);
};

}  // namespace halvex
