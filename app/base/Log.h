#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace halvex {

enum class LogCategory { general, display, permissions };

enum class LogLevel { debug, info, error };

// The system's log: subsystem "com.halvexremote.mac" with its categories. Each line carries its time and
// level; lines go to standard error until `writeToFile` or `writeToJournal` says otherwise. Debug lines are
// written only while verbose.
// Never pass a token, proof, password, secret or key into a message.
class Log {
  public:
    using Sink = std::function<void(LogCategory, LogLevel, std::string_view)>;

    static void debug(LogCategory category, std::string_view message);
    static void info(LogCategory category, std::string_view message);
    static void error(LogCategory category, std::string_view message);

    // Replaces where lines go (tests read them); an empty sink restores the configured output. Returns the
    // previous one. A sink receives debug lines whether verbose or not.
    static Sink setSink(Sink sink);

    static void setVerbose(bool verbose);
    // Appends to `file`, creating its folder; past `limit` bytes the file becomes `file` + ".1" (replacing
    // the older one) and a new one starts, so the log never takes more than twice `limit`. Also copies
    // each line to standard error when `echo`. Throws std::runtime_error when the file cannot be opened.
    static void writeToFile(const std::filesystem::path& file, std::uintmax_t limit, bool echo);
    // Standard error with the journal's priority prefixes ("<3>", "<6>", "<7>"), for a systemd service.
    static void writeToJournal();
    // Back to plain standard error.
    static void writeToStandardError();

    static std::string_view name(LogCategory category);
    static std::string_view name(LogLevel level);
    // "2026-03-01 14:05:09.120 info [general] message", in local time.
    static std::string format(LogCategory category, LogLevel level, std::string_view message);
};

}  // namespace halvex
