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
    void receiveChunk(ByteView payload);

  private:
    struct Sending {
        FileOffer offer;
        std::filesystem::path path;
        std::ifstream file;
        std::int64_t sent = 0;
    };
    struct Receiving {
        FileOffer offer;
        std::filesystem::path partial;
        std::ofstream file;
        std::int64_t received = 0;
    };

    void receiveOffer(const FileOffer& offer);
    void receiveProgress(const Control::FileProgress& progress);
    void receiveResult(const Control::Result& result);
    void finishReceiving();
    std::filesystem::path place(const std::filesystem::path& partial, const std::string& name);
    void abortReceiving(const std::string& reason, bool tellHost);
    void send(Control::Message message);

    std::weak_ptr<Wire> wire_;
    std::optional<std::filesystem::path> inbox_;
    Events events_;
    std::optional<Sending> sending_;
    std::optional<Receiving> receiving_;
};

}  // namespace halvex::viewer
