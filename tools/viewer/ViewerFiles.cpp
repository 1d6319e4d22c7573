#include "tools/viewer/ViewerFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "app/files/FileChunk.h"
#include "app/files/FileOfferRules.h"

namespace halvex::viewer {

namespace fs = std::filesystem;

ViewerFiles::ViewerFiles(std::weak_ptr<Wire> wire, std::optional<fs::path> inbox, Events events)
    : wire_(std::move(wire)), inbox_(std::move(inbox)), events_(std::move(events)) {}

ViewerFiles::~ViewerFiles() {
    if (receiving_) {
        abortReceiving("", false);
    }
}

void ViewerFiles::offer(const fs::path& file) {
    std::error_code error;
    auto status = fs::symlink_status(file, error);
    if (error || !fs::is_regular_file(status)) {
        throw std::runtime_error("\"" + file.string() + "\" is not a regular file.");
    }
    FileOffer offer{randomUuid(), file.filename().string(),
                    static_cast<std::int64_t>(fs::file_size(file, error))};
    if (error || !isAcceptable(offer)) {
        throw std::runtime_error("\"" + file.string() +
                                 "\" cannot be offered: at most 1 GiB and a name the host accepts.");
    }
    Sending sending{offer, file, std::ifstream(file, std::ios::binary), 0, std::nullopt};
    if (!sending.file) {
        throw std::runtime_error("\"" + file.string() + "\" cannot be read.");
    }
    sending_ = std::move(sending);
    send(Control::Offer{offer});
}

void ViewerFiles::receive(const Control& control) {
    if (auto offer = std::get_if<Control::Offer>(&control.message)) {
        receiveOffer(offer->offer);
    } else if (auto progress = std::get_if<Control::FileProgress>(&control.message)) {
        receiveProgress(*progress);
    } else if (auto result = std::get_if<Control::Result>(&control.message)) {
        receiveResult(*result);
    }
}

void ViewerFiles::receiveOffer(const FileOffer& offer) {
    if ((!inbox_ && !events_.offered) || receiving_ || sending_ || pending_ || !isAcceptable(offer)) {
        send(Control::Result{offer.id, FileResult::unavailable});
        return;
    }
    if (events_.offered) {
        pending_ = offer;
        events_.offered(offer);
        return;
    }
    startReceiving(offer, *inbox_);
}

void ViewerFiles::accept(const fs::path& folder) {
    if (auto offer = std::exchange(pending_, std::nullopt)) {
        startReceiving(*offer, folder);
    }
}

void ViewerFiles::refuse() {
    if (auto offer = std::exchange(pending_, std::nullopt)) {
        send(Control::Result{offer->id, FileResult::cancelled});
    }
}

void ViewerFiles::cancel() {
    refuse();
    if (sending_) {
        send(Control::Result{sending_->offer.id, FileResult::cancelled});
        auto name = sending_->offer.name;
        sending_.reset();
        events_.failed("the transfer of \"" + name + "\" was cancelled.");
    }
    if (receiving_) {
        abortReceiving("the transfer of \"" + receiving_->offer.name + "\" was cancelled.", true);
    }
}

void ViewerFiles::startReceiving(const FileOffer& offer, const fs::path& folder) {
    // The offered name cannot leave the folder (no separators, no leading dot), and the partial name
    // is hidden and unique to the transfer.
    auto partial = folder / ("." + uuidText(offer.id) + ".part");
    if (fs::exists(fs::symlink_status(partial))) {
        send(Control::Result{offer.id, FileResult::unavailable});
        return;
    }
    Receiving receiving{offer, folder, partial, std::ofstream(partial, std::ios::binary), 0, std::nullopt};
    if (!receiving.file) {
        send(Control::Result{offer.id, FileResult::cancelled});
        events_.failed("cannot write into \"" + folder.string() + "\".");
        return;
    }
    reserve(partial, offer.size);
    receiving_ = std::move(receiving);
    send(Control::FileProgress{offer.id, 0});
    if (offer.size == 0) {
        finishReceiving();
    }
}

void ViewerFiles::reserve(const fs::path& partial, std::int64_t size) {
    // Room set aside at once spares each chunk's write the allocation; the length stays what was
    // written, so a transfer cut short leaves no longer file. Best effort.
    if (size <= 0) {
        return;
    }
    int fd = ::open(partial.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
        ::close(fd);
    }
}

void ViewerFiles::receiveProgress(const Control::FileProgress& progress) {
    if (!sending_ || progress.id != sending_->offer.id || progress.offset != sending_->sent ||
        sending_->sent == sending_->offer.size) {
        return;
    }
    auto frame = sending_->ahead ? std::exchange(sending_->ahead, std::nullopt) : readChunk();
    auto wire = wire_.lock();
    auto size = frame ? frame->size() - FileChunk::frameDataOffset : 0;
    auto id = sending_->offer.id;
    auto readAhead = [this, alive = std::weak_ptr<bool>(alive_), id] {
        if (alive.lock() && sending_ && sending_->offer.id == id && !sending_->ahead &&
            sending_->sent < sending_->offer.size) {
            sending_->ahead = readChunk();
        }
    };
    if (!frame || !wire || !wire->sendFrame(Packet::fileChunk, std::move(*frame), readAhead)) {
        send(Control::Result{sending_->offer.id, FileResult::cancelled});
        auto path = sending_->path;
        sending_.reset();
        events_.failed("\"" + path.string() + "\" could not be read or sent whole.");
        return;
    }
    sending_->sent += static_cast<std::int64_t>(size);
    if (events_.progress) {
        events_.progress(sending_->sent, sending_->offer.size);
    }
}

std::optional<Bytes> ViewerFiles::readChunk() {
    auto size = static_cast<std::size_t>(
        std::min<std::int64_t>(sending_->offer.size - sending_->sent, FileChunk::largestData));
    auto frame = FileChunk::frame(sending_->offer.id, size);
    sending_->file.read(reinterpret_cast<char*>(frame.data() + FileChunk::frameDataOffset),
                        static_cast<std::streamsize>(size));
    if (sending_->file.gcount() != static_cast<std::streamsize>(size)) {
        return std::nullopt;
    }
    return frame;
}

void ViewerFiles::receiveResult(const Control::Result& result) {
    if (pending_ && result.id == pending_->id) {
        pending_.reset();
        events_.failed("the host withdrew its offer.");
        return;
    }
    if (receiving_ && result.id == receiving_->offer.id) {
        abortReceiving("the host cancelled the transfer of \"" + receiving_->offer.name + "\".", false);
        return;
    }
    if (!sending_ || result.id != sending_->offer.id) {
        return;
    }
    if (result.result == FileResult::saved && sending_->sent != sending_->offer.size) {
        return;
    }
    auto sending = std::move(*sending_);
    sending_.reset();
    if (result.result == FileResult::saved) {
        events_.sent(sending.path, sending.offer.size);
    } else {
        events_.failed(
            "the host " +
            std::string(result.result == FileResult::unavailable ? "could not accept" : "cancelled") + " \"" +
            sending.path.string() + "\".");
    }
}

void ViewerFiles::receiveChunk(Bytes payload) {
    if (!receiving_) {
        return;
    }
    auto data = FileChunk::data(payload, receiving_->offer.id);
    if (!data) {
        return;
    }
    if (data->empty() ||
        static_cast<std::int64_t>(data->size()) > receiving_->offer.size - receiving_->received) {
        abortReceiving("the host sent more of \"" + receiving_->offer.name + "\" than it offered.", true);
        return;
    }
    if (!writeUnwritten()) {
        return;
    }
    receiving_->received += static_cast<std::int64_t>(data->size());
    if (events_.progress) {
        events_.progress(receiving_->received, receiving_->offer.size);
    }
    if (receiving_->received == receiving_->offer.size) {
        if (write(*data)) {
            finishReceiving();
        }
        return;
    }
    // The host sends the next chunk on this acknowledgement; written after it has left, this one's write
    // overlaps that round trip instead of delaying it.
    receiving_->unwritten = std::move(payload);
    send(Control::FileProgress{receiving_->offer.id, receiving_->received},
         [this, alive = std::weak_ptr<bool>(alive_)] {
             if (alive.lock() && receiving_) {
                 writeUnwritten();
             }
         });
}

bool ViewerFiles::write(ByteView data) {
    receiving_->file.write(reinterpret_cast<const char*>(data.data()),
                           static_cast<std::streamsize>(data.size()));
    if (!receiving_->file) {
        abortReceiving("cannot write \"" + receiving_->partial.string() + "\".", true);
        return false;
    }
    return true;
}

bool ViewerFiles::writeUnwritten() {
    auto payload = std::exchange(receiving_->unwritten, std::nullopt);
    return !payload || write(ByteView(*payload).subspan(FileChunk::prefixSize));
}

void ViewerFiles::finishReceiving() {
    receiving_->file.close();
    fs::path placed;
    try {
        if (!receiving_->file) {
            throw std::runtime_error("the file did not close");
        }
        placed = place(receiving_->folder, receiving_->partial, receiving_->offer.name);
    } catch (const std::exception& error) {
        abortReceiving("cannot save \"" + receiving_->offer.name + "\": " + error.what() + ".", true);
        return;
    }
    auto offer = receiving_->offer;
    receiving_.reset();
    send(Control::Result{offer.id, FileResult::saved});
    events_.received(placed, offer.size);
}

fs::path ViewerFiles::place(const fs::path& folder, const fs::path& partial, const std::string& name) {
    // A no-replace rename: a file that is already there is never overwritten.
    for (const auto& candidate : {name, fallbackName(name, randomUuid())}) {
        auto destination = folder / candidate;
        if (renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
            return destination;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    throw std::system_error(errno, std::generic_category());
}

void ViewerFiles::abortReceiving(const std::string& reason, bool tellHost) {
    auto receiving = std::move(*receiving_);
    receiving_.reset();
    receiving.file.close();
    std::error_code ignored;
    fs::remove(receiving.partial, ignored);
    if (tellHost) {
        send(Control::Result{receiving.offer.id, FileResult::cancelled});
    }
    if (!reason.empty()) {
        events_.failed(reason);
    }
}

void ViewerFiles::send(Control::Message message, std::function<void()> sent) {
    auto wire = wire_.lock();
    if (!wire) {
        return;
    }
    auto text = Control{std::move(message)}.encode();
    wire->send(Packet::control, asBytes(text), std::move(sent));
}

}  // namespace halvex::viewer
