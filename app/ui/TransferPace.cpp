#include "app/ui/TransferPace.h"

#include "app/ui/DataSize.h"

#include <QLocale>

#include <cmath>

namespace halvex {

namespace {

std::string remaining(double seconds) {
    auto whole = static_cast<long long>(std::ceil(seconds));
    if (whole < 60) {
        return "cerca de " + std::to_string(std::max(whole, 1LL)) + " s restantes";
    }
    auto minutes = (whole + 59) / 60;
    if (minutes < 60) {
        return "cerca de " + std::to_string(minutes) + " min restantes";
    }
    return "cerca de " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) +
           " min restantes";
}

}  // namespace

void TransferPace::restart(std::optional<std::uint64_t> size) {
    size_ = size;
    first_.reset();
    last_.reset();
}

void TransferPace::sample(double progress, Clock::time_point at) {
    if (!first_ || progress < first_->first) {
        first_ = {progress, at};
    }
    last_ = {progress, at};
}

std::optional<std::string> TransferPace::text() const {
    if (!size_ || !first_ || !last_) {
        return std::nullopt;
    }
    auto seconds = std::chrono::duration<double>(last_->second - first_->second).count();
    auto bytes = (last_->first - first_->first) * static_cast<double>(*size_);
    if (seconds <= 0 || bytes <= 0) {
        return std::nullopt;
    }
    auto rate = bytes / seconds;
    auto speed = dataSizeText(static_cast<std::int64_t>(rate)) + "/s";
    auto left = (1.0 - last_->first) * static_cast<double>(*size_) / rate;
    return speed + " · " + remaining(left);
}

}  // namespace halvex
