#include "app/base/Log.h"

#include <cstdio>
#include <mutex>

namespace halvex {

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

Log::Sink& currentSink() {
    static Log::Sink sink;
    return sink;
}

void write(LogCategory category, LogLevel level, std::string_view message) {
    std::lock_guard lock(sinkMutex());
    if (auto& sink = currentSink()) {
        sink(category, level, message);
        return;
    }
    std::fprintf(stderr, "com.halvexremote.mac [%.*s]%s %.*s\n", static_cast<int>(Log::name(category).size()),
                 Log::name(category).data(), level == LogLevel::error ? " erro:" : "",
                 static_cast<int>(message.size()), message.data());
}

}  // namespace

void Log::info(LogCategory category, std::string_view message) {
    write(category, LogLevel::info, message);
}

void Log::error(LogCategory category, std::string_view message) {
    write(category, LogLevel::error, message);
}

Log::Sink Log::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    auto previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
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

}  // namespace halvex
