#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/Observable.h"
#include "app/files/FileExchange.h"
#include "app/ui/TransferPace.h"

namespace halvex {

// Follows the exchange's transfers for their speed and time left. It outlives the window's panels, which
// are rebuilt with every redraw of the page.
class TransferWatch {
  public:
    explicit TransferWatch(std::shared_ptr<FileExchange> exchange);

    // The size of the file about to be sent, which the exchange does not show.
    void expectSize(std::uint64_t size) { expected_ = size; }
    std::optional<std::string> paceText() const { return pace_.text(); }

  private:
    std::shared_ptr<FileExchange> exchange_;
    TransferPace pace_;
    std::optional<std::uint64_t> expected_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace halvex
