#include "app/platform/linux/pulse/PulseSupervisor.h"

#include "app/base/Log.h"

namespace halvex {

namespace {

using namespace std::chrono_literals;

constexpr auto watchPeriod = 250ms;
constexpr auto retryPeriod = 500ms;
constexpr auto connectTimeout = 1000ms;

}  // namespace

PulseSupervisor::~PulseSupervisor() {
    stop();
}

bool PulseSupervisor::start(std::unique_ptr<PulseConnection> connection, std::string clientName,
                            Stream stream, Texts texts) {
    if (!connection || watcher_.joinable()) {
        return false;
    }
    clientName_ = std::move(clientName);
    stream_ = std::move(stream);
    texts_ = std::move(texts);
    connection_ = std::move(connection);
    bool opened = false;
    {
        PulseConnection::Lock lock(*connection_);
        opened = stream_.open(*connection_);
        if (!opened) {
            stream_.close();
        }
    }
    if (!opened) {
        connection_.reset();
        return false;
    }
    stopping_ = false;
    watcher_ = std::thread([this] { watch(); });
    return true;
}

void PulseSupervisor::stop() {
    if (!watcher_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    watcher_.join();
    closeConnection();
}

void PulseSupervisor::reopen() {
    {
        std::lock_guard lock(mutex_);
        reopen_ = true;
    }
    changed_.notify_all();
}

bool PulseSupervisor::pause(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, period, [this] { return stopping_ || reopen_; });
    return stopping_;
}

void PulseSupervisor::closeConnection() {
    if (connection_) {
        {
            PulseConnection::Lock lock(*connection_);
            stream_.close();
        }
        connection_.reset();
    }
}

bool PulseSupervisor::reconnect() {
    {
        // A fresh stream is chosen anyway.
        std::lock_guard lock(mutex_);
        reopen_ = false;
    }
    connection_ = PulseConnection::connect(clientName_, connectTimeout);
    if (!connection_) {
        return false;
    }
    PulseConnection::Lock lock(*connection_);
    if (stream_.open(*connection_)) {
        return true;
    }
    stream_.close();
    return false;
}

void PulseSupervisor::watch() {
    while (!pause(watchPeriod)) {
        bool reopening = false;
        {
            std::lock_guard lock(mutex_);
            std::swap(reopening, reopen_);
        }
        bool healthy = false;
        {
            PulseConnection::Lock lock(*connection_);
            healthy = connection_->connected() && stream_.healthy();
            if (healthy && reopening) {
                healthy = stream_.open(*connection_);
            }
        }
        if (healthy) {
            continue;
        }
        Log::error(LogCategory::general, texts_.lost);
        closeConnection();
        while (!reconnect()) {
            connection_.reset();
            if (pause(retryPeriod)) {
                return;
            }
        }
        Log::info(LogCategory::general, texts_.back);
    }
}

}  // namespace halvex
