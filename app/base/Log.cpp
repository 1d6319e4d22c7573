#include "app/base/Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace halvex {

namespace {

enum class Output { standardError, journal, file };

struct State {
    std::mutex mutex;
    Log::Sink sink;
    bool verbose = false;
    Output output = Output::standardError;
    std::filesystem::path file;
    std::uintmax_t limit = 0;
    bool echo = false;
    std::FILE* stream = nullptr;
    std::uintmax_t written = 0;
};

State& state() {
    static State value;
    return value;
}

void closeFile(State& current) {
    if (current.stream) {
        std::fclose(current.stream);
        current.stream = nullptr;
    }
}

bool openFile(State& current) {
    current.stream = std::fopen(current.file.c_str(), "a");
    if (!current.stream) {
        return false;
    }
    std::error_code error;
    auto size = std::filesystem::file_size(current.file, error);
    current.written = error ? 0 : size;
    return true;
}

void rotate(State& current) {
    closeFile(current);
    std::error_code ignored;
    std::filesystem::rename(current.file, current.file.string() + ".1", ignored);
    if (!openFile(current)) {
        current.output = Output::standardError;
    }
}

int journalPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return 7;
        case LogLevel::error:
            return 3;
        case LogLevel::info:
            break;
    }
    return 6;
}

void write(LogCategory category, LogLevel level, std::string_view message) {
    auto& current = state();
    std::lock_guard lock(current.mutex);
    if (current.sink) {
        current.sink(category, level, message);
        return;
    }
    if (level == LogLevel::debug && !current.verbose) {
        return;
    }
    if (current.output == Output::journal) {
        std::fprintf(stderr, "<%d>%s [%s] %.*s\n", journalPriority(level), Log::name(level).data(),
                     Log::name(category).data(), static_cast<int>(message.size()), message.data());
        return;
    }
    auto line = Log::format(category, level, message) + "\n";
    if (current.output == Output::file && current.stream) {
        if (current.written > 0 && current.written + line.size() > current.limit) {
            rotate(current);
        }
    }
    if (current.output == Output::file && current.stream) {
        std::fputs(line.c_str(), current.stream);
        std::fflush(current.stream);
        current.written += line.size();
        if (!current.echo) {
            return;
        }
    }
    std::fputs(line.c_str(), stderr);
}

}  // namespace

void Log::debug(LogCategory category, std::string_view message) {
    write(category, LogLevel::debug, message);
}

void Log::info(LogCategory category, std::string_view message) {
    write(category, LogLevel::info, message);
}

void Log::error(LogCategory category, std::string_view message) {
    write(category, LogLevel::error, message);
}

Log::Sink Log::setSink(Sink sink) {
    auto& current = state();
    std::lock_guard lock(current.mutex);
    auto previous = std::move(current.sink);
    current.sink = std::move(sink);
    return previous;
}

void Log::setVerbose(bool verbose) {
    auto& current = state();
    std::lock_guard lock(current.mutex);
    current.verbose = verbose;
}

void Log::writeToFile(const std::filesystem::path& file, std::uintmax_t limit, bool echo) {
    auto& current = state();
    std::lock_guard lock(current.mutex);
    closeFile(current);
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    current.file = file;
    current.limit = limit;
    current.echo = echo;
    if (!openFile(current)) {
        current.output = Output::standardError;
        throw std::runtime_error("não foi possível abrir o registro " + file.string() + ".");
    }
    current.output = Output::file;
}

void Log::writeToJournal() {
    auto& current = state();
    std::lock_guard lock(current.mutex);
    closeFile(current);
    current.output = Output::journal;
}

void Log::writeToStandardError() {
    auto& current = state();
    std::lock_guard lock(current.mutex);
    closeFile(current);
    current.output = Output::standardError;
}

std::string_view Log::name(LogCategory category) {
    switch (category) {
        case LogCategory::display:
            return "display";
        case LogCategory::permissions:
            return "permissions";
        case LogCategory::general:
            break;
    }
    return "general";
}

std::string_view Log::name(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::error:
            return "error";
        case LogLevel::info:
            break;
    }
    return "info";
}

std::string Log::format(LogCategory category, LogLevel level, std::string_view message) {
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    return std::string(stamp) + fraction + " " + std::string(name(level)) + " [" +
           std::string(name(category)) + "] " + std::string(message);
}

}  // namespace halvex
