#include "app/platform/linux/microphone/ProgramRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/use_awaitable.hpp>
// Boost.Process 1.81 names boost::optional without including it.
#include <boost/optional.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace halvex {

namespace asio = boost::asio;
namespace process = boost::process::v2;

namespace {

// `program` on PATH. Boost.Process 1.81's own look-up (its environment header) does not compile with
// std::filesystem paths.
std::filesystem::path onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const auto end = folders.find(':');
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(0, end)) / program;
        if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    }
    return {};
}

}  // namespace

asio::awaitable<ProgramRun> ProgramRun::run(Executor io, std::string program,
                                            std::vector<std::string> arguments) {
    ProgramRun result;
    const auto path = onPath(program);
    int ends[2];
    if (path.empty() || ::pipe2(ends, O_CLOEXEC) != 0) {
        co_return result;
    }
    // One pipe for both of the program's outputs, so that what it says stays in its order; close-on-exec,
    // so that no other program started meanwhile holds it open.
    asio::readable_pipe output(io, ends[0]);
    std::optional<process::process> child;
    try {
        child.emplace(io, path, arguments, process::process_stdio{nullptr, ends[1], ends[1]});
    } catch (const boost::system::system_error&) {
        ::close(ends[1]);
        co_return result;
    }
    ::close(ends[1]);
    // To the end of the pipe, which comes when the program and whatever it left running have closed it.
    co_await asio::async_read(output, asio::dynamic_buffer(result.output),
                              asio::as_tuple(asio::use_awaitable));
    auto [failed, status] = co_await child->async_wait(asio::as_tuple(asio::use_awaitable));
    if (!failed) {
        result.status = status;
    }
    while (!result.output.empty() && std::isspace(static_cast<unsigned char>(result.output.back()))) {
        result.output.pop_back();
    }
    co_return result;
}

}  // namespace halvex
