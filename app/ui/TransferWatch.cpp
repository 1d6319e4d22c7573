#include "app/ui/TransferWatch.h"

#include <algorithm>

namespace halvex {

TransferWatch::TransferWatch(std::shared_ptr<FileExchange> exchange) : exchange_(std::move(exchange)) {
    subscriptions_.emplace_back(exchange_->request.subscribe(
        [this](const std::optional<FileOffer>& offer) {
            if (offer) {
                expected_ = static_cast<std::uint64_t>(std::max<std::int64_t>(offer->size, 0));
            }
        },
        true));
    subscriptions_.emplace_back(exchange_->name.subscribe(
        [this](const std::optional<std::string>& name) {
            pace_.restart(name ? expected_ : std::nullopt);
            if (!name) {
                expected_.reset();
            }
        },
        true));
    subscriptions_.emplace_back(exchange_->progress.subscribe(
        [this](const std::optional<double>& progress) {
            if (progress) {
                pace_.sample(*progress, TransferPace::Clock::now());
            }
        },
        true));
}

}  // namespace halvex
