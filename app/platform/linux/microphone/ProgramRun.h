#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/base/Executors.h"

namespace halvex {

// What a program said and how it ended.
struct ProgramRun {
    // The exit status; nothing when the program was not found or could not start.
    std::optional<int> status;
    // Its standard output and error together, trimmed.
    std::string output;

    bool succeeded() const { return status == 0; }
    // Runs `program` (looked up on PATH) with `arguments` to its end, its pipe and its exit watched on `io`.
    static boost::asio::awaitable<ProgramRun> run(Executor io, std::string program,
                                                  std::vector<std::string> arguments);
};

}  // namespace halvex
