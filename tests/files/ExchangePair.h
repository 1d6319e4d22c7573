#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/files/FileExchange.h"
#include "app/session/Control.h"
#include "app/session/Wire.h"
#include "support/LoopbackTls.h"

namespace halvex::test {

// Two file exchanges joined by a real wire pair on loopback TLS 1.3: `host` on the server side and
// `tablet` playing the viewer on the client side, each saving into its own download folder under a
// temporary root. Both exchanges live on the loop's thread, which plays the main thread.
class ExchangePair {
  public:
    struct Side {
        std::shared_ptr<Wire> wire;
        std::shared_ptr<FileExchange> exchange;
        std::filesystem::path downloads;
        // Every control message that arrived, and the number of chunks.
        std::vector<Control> controls;
        std::size_t chunks = 0;
        // The settling round trip: set while this side waits for the other's answer; answers counted.
        bool asking = false;
        std::size_t answers = 0;
        // Sees each packet before the exchange does; returning false keeps it from the exchange.
        std::function<bool(Packet, const Bytes&)> filter;

        std::filesystem::path folder() const { return downloads / FileExchange::folderName; }
        bool got(const Control& control) const;
    };

    explicit ExchangePair(FileTimings hostTimings = {}, FileTimings tabletTimings = {});
    ~ExchangePair();
    ExchangePair(const ExchangePair&) = delete;
    ExchangePair& operator=(const ExchangePair&) = delete;

    // Runs `work` on the exchanges' thread and returns its result.
    template <typename Work>
    auto onMain(Work work) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        loop.onIo([&] { task(); });
        return result.get();
    }
    // Polls `condition` on the exchanges' thread until it holds or a generous limit passes.
    bool waitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits for a round trip from each side, for things that must not happen: whatever either side did
    // in answer to what was sent before has arrived by then.
    void settle();

    // A file of `size` bytes of a repeating pattern in the sources folder.
    std::filesystem::path makeFile(const std::string& name, std::int64_t size);
    // The offer `side`'s exchange is asked about, once it arrived.
    FileOffer awaitRequest(Side& side);
    // Sends a control message straight on `side`'s wire, past its exchange.
    void sendRaw(Side& side, const Control& control);
    void sendRawChunk(Side& side, const Bytes& payload);

    LoopbackTls loop;
    std::filesystem::path root;
    std::filesystem::path sources;
    Side host;
    Side tablet;
};

// The names in `folder`, sorted; empty when it does not exist.
std::vector<std::string> entries(const std::filesystem::path& folder);
std::string contents(const std::filesystem::path& file);

}  // namespace halvex::test
