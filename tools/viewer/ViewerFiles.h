#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/Bytes.h"
#include "app/session/Control.h"
#include "app/session/Wire.h"

namespace halvex::viewer {

// The tablet's side of the file exchange: offers one file to the host and receives the host's files
// into one folder, with stop-and-wait chunks. A received file is written under a hidden partial name
// inside that folder and renamed to its offered name (or a fallback) only once it is complete.
class ViewerFiles {
  public:
    struct Events {
        std::function<void(const std::filesystem::path&, std::int64_t size)> sent;
        std::function<void(const std::filesystem::path&, std::int64_t size)> received;
        std::function<void(const std::string&)> failed;
        // When set, an offer from the host waits for `accept` or `refuse` instead of going to the inbox.
        std::function<void(const FileOffer&)> offered = {};
        // Bytes moved of the current transfer, either way.
        std::function<void(std::int64_t done, std::int64_t size)> progress = {};
    };

    // Without `inbox`, every offer from the host is answered unavailable.
    ViewerFiles(std::weak_ptr<Wire> wire, std::optional<std::filesystem::path> inbox, Events events);
    ~ViewerFiles();
    ViewerFiles(const ViewerFiles&) = delete;
    ViewerFiles& operator=(const ViewerFiles&) = delete;

    // Offers `file`; throws std::runtime_error when it cannot be offered.
    void offer(const std::filesystem::path& file);
    // Reacts to fileOffer, fileProgress and fileResult; ignores every other message.
    void receive(const Control& control);
    // A chunk before the last is written only once its acknowledgement has gone, while the host is
    // already sending the next one.
    void receiveChunk(Bytes payload);
    // Answers the offer `offered` announced: saved into `folder`, or refused.
    void accept(const std::filesystem::path& folder);
    void refuse();
    // Cancels the transfer under way, either way.
    void cancel();

  private:
    struct Sending {
        FileOffer offer;
        std::filesystem::path path;
        std::ifstream file;
        std::int64_t sent = 0;
        // The next chunk's frame, read once the last chunk has left and while its acknowledgement is
        // on its way, so that the acknowledgement finds it ready.
        std::optional<Bytes> ahead;
    };
    struct Receiving {
        FileOffer offer;
        std::filesystem::path folder;
        std::filesystem::path partial;
        std::ofstream file;
        std::int64_t received = 0;
        // The payload of the chunk acknowledged last, while it waits to be written.
        std::optional<Bytes> unwritten;
    };

    void receiveOffer(const FileOffer& offer);
    void startReceiving(const FileOffer& offer, const std::filesystem::path& folder);
    static void reserve(const std::filesystem::path& partial, std::int64_t size);
    void receiveProgress(const Control::FileProgress& progress);
    // The frame of the chunk after what was sent; none when the file gave fewer bytes than offered.
    std::optional<Bytes> readChunk();
    // Write into the partial file; false when the transfer had to end.
    bool write(ByteView data);
    bool writeUnwritten();
    void receiveResult(const Control::Result& result);
    void finishReceiving();
    static std::filesystem::path place(const std::filesystem::path& folder,
                                       const std::filesystem::path& partial, const std::string& name);
    void abortReceiving(const std::string& reason, bool tellHost);
    // `sent` runs once the wire has taken the message.
    void send(Control::Message message, std::function<void()> sent = {});

    std::weak_ptr<Wire> wire_;
    std::optional<std::filesystem::path> inbox_;
    Events events_;
    std::optional<Sending> sending_;
    std::optional<Receiving> receiving_;
    std::optional<FileOffer> pending_;
    // Held weakly by the wire's callbacks, which outlive this.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace halvex::viewer
