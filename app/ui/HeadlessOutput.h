#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/account/HalvexAccount.h"
#include "app/host/Host.h"

namespace halvex {

// Headless mode's standard output: one flushed line `key: text` for each change of the status, the
// problem, the account, each file offer and the file exchange's message.
class HeadlessOutput {
  public:
    // `standingProblem` stands in the `problem:` line while the host has none (why it cannot work here).
    HeadlessOutput(Host& host, HalvexAccount& account, std::FILE* out = stdout,
                   std::string standingProblem = {});

    // A file offer as the `file-offer:` line shows it: the name, a space and the size in bytes.
    static std::string offerText(const FileOffer& offer);

  private:
    // A `key` line for each later value of `observable` that `line` makes a text of.
    template <typename Observable, typename Line>
    void follow(Observable& observable, std::string_view key, Line line);
    void print(std::string_view key, std::string_view text);
    void statusMayHaveChanged();

    Host& host_;
    std::FILE* out_;
    std::string standingProblem_;
    std::optional<Host::Status> shown_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace halvex
