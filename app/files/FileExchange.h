#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/Bytes.h"
#include "app/base/Executors.h"
#include "app/base/Observable.h"
#include "app/base/Task.h"
#include "app/files/FileTimings.h"
#include "app/files/Incoming.h"
#include "app/files/Outgoing.h"
#include "app/platform/FileSystem.h"
#include "app/session/Control.h"
#include "app/session/FileOffer.h"
#include "app/session/Wire.h"

namespace halvex {

// Moves single files to and from the connected viewer, one at a time: offers, stop-and-wait chunks
// acknowledged by fileProgress, and a closing fileResult. Received files land in "Halvex Remote" in
// the download folder. Everything runs on the main thread.
class FileExchange : public std::enable_shared_from_this<FileExchange> {
  public:
    static constexpr std::string_view folderName = "Halvex Remote";

    static std::shared_ptr<FileExchange> make(Executors executors, std::shared_ptr<FileSystem> files,
                                              FileTimings timings = {});
    ~FileExchange();
    FileExchange(const FileExchange&) = delete;
    FileExchange& operator=(const FileExchange&) = delete;

    Observable<bool> available{false};
    // An incoming offer waiting for the user's decision.
    Observable<std::optional<FileOffer>> request;
    // The current transfer's file; present means busy.
    Observable<std::optional<std::string>> name;
    Observable<std::optional<double>> progress;
    Observable<std::optional<std::string>> message;
    // The last file saved, kept until the next one.
    Observable<std::optional<std::filesystem::path>> receivedFile;

    // The viewer announced file support on `wire`.
    void link(std::weak_ptr<Wire> wire);
    // The session ended: drops the transfer without telling anyone, forgets the wire, clears the message.
    void unlink();

    // Offers the chosen file; nothing means the chooser failed.
    void pick(const std::optional<std::filesystem::path>& chosen);
    void accept();
    // Reacts to fileOffer, fileProgress and fileResult; ignores every other message.
    void receive(const Control& control);
    void receiveChunk(ByteView payload);
    // Tells the peer the transfer is cancelled, drops it and shows `text`.
    void abort(const std::string& text);
    // Drops every trace of the current transfer; `message` and `receivedFile` stay.
    void clearTransfer();
    std::optional<Uuid> transferID() const;

  private:
    FileExchange(Executors executors, std::shared_ptr<FileSystem> files, FileTimings timings);

    void receiveOffer(const FileOffer& offer);
    void receiveProgress(const Control::FileProgress& progress);
    void receiveResult(const Control::Result& result);
    void sendNextChunk();
    void readAhead();
    // The chunk after `sent`, read into a frame for Wire::sendFrame; its data is short where the file ends.
    Bytes readChunk(Outgoing& outgoing) const;
    // The most data one chunk carries: all a packet takes, or, beside the session's video on a link whose
    // rate the capture follows, what the link carries in a short while.
    std::size_t chunkLimit() const;
    static std::int64_t chunkSize(const Bytes& frame);
    void finishReceiving();
    std::filesystem::path save(const std::filesystem::path& temporary, const std::string& fileName);
    void renewTimeout(std::chrono::steady_clock::duration duration);
    void send(const Control& control);
    std::filesystem::path destination();
    static boost::asio::awaitable<void> expire(std::weak_ptr<FileExchange> weak,
                                               std::chrono::steady_clock::time_point deadline);

    Executors executors_;
    std::shared_ptr<FileSystem> files_;
    FileTimings timings_;
    std::weak_ptr<Wire> wire_;
    std::optional<Outgoing> outgoing_;
    std::optional<Incoming> incoming_;
    Task timeout_;
    // When the current step or decision times out, and when the running timeout task wakes next.
    std::chrono::steady_clock::time_point timeoutDeadline_;
    std::chrono::steady_clock::time_point timeoutArmedFor_;
};

}  // namespace halvex
