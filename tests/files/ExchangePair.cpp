/*
 * Joins two file exchanges over a real TLS wire pair and lets tests watch, hold back or forge the
 * packets between them. An arriving packet is recorded first, then shown to the side's filter, and
 * goes to the exchange only if the filter lets it through. Handlers and `waitFor` conditions run
 * on the loop's thread, so a condition reads exchange state without a lock. Setup must install the
 * handlers before the wires start and link the exchanges once both wires are ready.
 */
#include "ExchangePair.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "app/platform/linux/files/PosixFileSystem.h"
#include "support/WaitUntil.h"

namespace halvex::test {

namespace {

void attach(ExchangePair::Side& side, const Executors& executors, FileTimings timings) {
    std::filesystem::create_directories(side.downloads);
    side.exchange = FileExchange::make(executors, std::make_shared<PosixFileSystem>(side.downloads), timings);
    // The handler holds a reference to `side`, so the side has to outlive it; the destructor
    // clears `onPacket` before it lets go of the wire.
    side.wire->onPacket = [&side](Packet kind, Bytes payload) {
        // A heartbeat is the settling round trip: a side that asked counts the answer, the other answers.
        if (kind == Packet::heartbeat) {
            if (side.asking) {
                side.asking = false;
                ++side.answers;
            } else {
                side.wire->send(Packet::heartbeat, {});
            }
            return;
        }
        // Counting and recording come before the filter, so a packet that the filter holds back
        // still shows up in `chunks` or `controls`.
        if (kind == Packet::fileChunk) {
            ++side.chunks;
        }
        if (kind == Packet::control) {
            side.controls.push_back(Control::decode(payload));
        }
        if (side.filter && !side.filter(kind, payload)) {
            return;
        }
        if (kind == Packet::fileChunk) {
            side.exchange->receiveChunk(payload);
        } else if (kind == Packet::control) {
            side.exchange->receive(side.controls.back());
        }
    };
}

}  // namespace

bool ExchangePair::Side::got(const Control& control) const {
    return std::find(controls.begin(), controls.end(), control) != controls.end();
}

ExchangePair::ExchangePair(FileTimings hostTimings, FileTimings tabletTimings) {
    // mkdtemp writes the generated name over the X's in place, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/halvex-files-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("no temporary folder");
    }
    root = pattern;
    sources = root / "sources";
    std::filesystem::create_directories(sources);
    host.downloads = root / "host" / "Downloads";
    tablet.downloads = root / "tablet" / "Downloads";
    // A plain int is enough: `onReady` raises it and `waitFor` reads it on the same thread.
    int ready = 0;
    loop.onIo([&] {
        Executors executors{loop.io.get_executor(), loop.io.get_executor()};
        host.wire = Wire::make(Wire::Stream(loop.takeAccepted(), *loop.serverTls), Wire::Side::server,
                               executors.main);
        tablet.wire = Wire::make(std::move(*loop.client), Wire::Side::client, executors.main);
        attach(host, executors, hostTimings);
        attach(tablet, executors, tabletTimings);
        for (auto* side : {&host, &tablet}) {
            side->wire->onReady = [&ready] { ++ready; };
            side->wire->start();
        }
    });
    if (!waitFor([&] { return ready == 2; })) {
        throw std::runtime_error("the wires did not become ready");
    }
    loop.onIo([&] {
        host.exchange->link(host.wire);
        tablet.exchange->link(tablet.wire);
    });
}

ExchangePair::~ExchangePair() {
    loop.onIo([&] {
        for (auto* side : {&host, &tablet}) {
            side->exchange->unlink();
            side->exchange.reset();
            side->wire->onPacket = nullptr;
            side->wire->onReady = nullptr;
            side->wire->cancel();
            side->wire.reset();
        }
    });
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

bool ExchangePair::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return waitUntil([&] { return onMain([&] { return condition(); }); }, limit);
}

void ExchangePair::settle() {
    // What either side sent before answering has arrived once both round trips are back.
    for (auto* asker : {&host, &tablet}) {
        // The sides ask one after the other. If both were asking at once, each would take the
        // other's question for its answer and neither would reply. The count is read in the same
        // task as the send, before the answer can be handled.
        auto before = onMain([&] {
            asker->asking = true;
            asker->wire->send(Packet::heartbeat, {});
            return asker->answers;
        });
        if (!waitFor([&] { return asker->answers > before; })) {
            throw std::runtime_error("a settling round trip did not come back");
        }
    }
}

std::filesystem::path ExchangePair::makeFile(const std::string& name, std::int64_t size) {
    auto file = sources / name;
    std::ofstream output(file, std::ios::binary);
    std::string block(4096, '\0');
    // Block bytes start 7, 38, 69 and repeat every 251. As 4096 is no multiple of 251, the pattern
    // starts afresh with each block.
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 31 + 7) % 251);
    }
    for (std::int64_t written = 0; written < size;) {
        // The last block is cut to what is left: 10000 bytes are written as 4096, 4096 and 1808.
        // Size 0 skips the loop and leaves an empty file.
        auto count = std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size()));
        output.write(block.data(), count);
        written += count;
    }
    return file;
}

FileOffer ExchangePair::awaitRequest(Side& side) {
    if (!waitFor([&] { return side.exchange->request->has_value(); })) {
        throw std::runtime_error("no offer arrived");
    }
    return onMain([&] { return side.exchange->request->value(); });
}

void ExchangePair::sendRaw(Side& side, const Control& control) {
    loop.onIo([&] { side.wire->send(Packet::control, asBytes(control.encode())); });
}

void ExchangePair::sendRawChunk(Side& side, const Bytes& payload) {
    loop.onIo([&] { side.wire->send(Packet::fileChunk, payload); });
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened sets `error`, so the loop never runs and the list stays empty
    // instead of an exception being thrown.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

}  // namespace halvex::test
