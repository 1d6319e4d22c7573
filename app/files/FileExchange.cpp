/*
 * Runs one file transfer at a time over the wire, in either direction. When sending, `pick` makes
 * the offer and each acknowledgement from the peer lets out one chunk, until a saved result closes
 * the transfer. When receiving, an offer waits in `request`, `accept` opens a temporary file for
 * it, and chunks are written and acknowledged until the offered size is reached and the file is
 * moved into place. `name` marks the exchange busy from the offer until clearTransfer, and both
 * directions share one timeout. abort must tell the peer before clearing, since clearing discards
 * the transfer's ID.
 */
#include "app/files/FileExchange.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "app/base/Log.h"
#include "app/files/FileChunk.h"
#include "app/files/FileOfferRules.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

constexpr std::string_view cannotOpen = "Não foi possível abrir esse arquivo.";
constexpr std::string_view chooseSingleFile = "Escolha um arquivo individual.";
constexpr std::string_view chooseValidFile = "Escolha um arquivo de até 1 GB com um nome válido.";
constexpr std::string_view waitingForAcceptance = "Aguardando o aceite no outro aparelho.";
constexpr std::string_view receiving = "Recebendo arquivo…";
constexpr std::string_view sending = "Enviando arquivo…";
constexpr std::string_view received = "Arquivo recebido.";
constexpr std::string_view delivered = "Arquivo entregue.";
constexpr std::string_view peerCancelled = "O outro aparelho encerrou a transferência.";
constexpr std::string_view peerUnavailable = "O outro aparelho não pôde aceitar o arquivo.";
constexpr std::string_view cannotPrepare = "Não foi possível preparar a pasta de destino.";
constexpr std::string_view cannotRead = "Não foi possível ler o arquivo.";
constexpr std::string_view changedWhileSending = "O arquivo mudou durante o envio.";
constexpr std::string_view cannotSend = "Não foi possível enviar o arquivo.";
constexpr std::string_view incomplete = "O arquivo recebido está incompleto.";
constexpr std::string_view cannotWrite = "Não foi possível gravar o arquivo.";
constexpr std::string_view cannotSave = "Não foi possível salvar o arquivo.";
constexpr std::string_view expired = "A transferência expirou.";

double fraction(std::int64_t done, std::int64_t size) {
    // An empty file counts as complete, which avoids dividing by zero.
    return size == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(size);
}

}  // namespace

// The constructor is private, which rules out make_shared; shared ownership is needed because
// renewTimeout uses weak_from_this.
std::shared_ptr<FileExchange> FileExchange::make(Executors executors, std::shared_ptr<FileSystem> files,
                                                 FileTimings timings) {
    return std::shared_ptr<FileExchange>(new FileExchange(std::move(executors), std::move(files), timings));
}

FileExchange::FileExchange(Executors executors, std::shared_ptr<FileSystem> files, FileTimings timings)
    : executors_(std::move(executors)), files_(std::move(files)), timings_(timings) {
    // Transfers cut short by a crash or a kill of an earlier start leave their partial files behind.
    if (int removed = files_->removeAbandonedTemporaryFolders(destination()); removed > 0) {
        Log::info(LogCategory::general, "Transferências interrompidas removidas da pasta de downloads: " +
                                            std::to_string(removed) + ".");
    }
}

FileExchange::~FileExchange() {
    // Removes the temporary folder of an unfinished download; the peer is not told.
    clearTransfer();
}

void FileExchange::link(std::weak_ptr<Wire> wire) {
    wire_ = std::move(wire);
    // Until this is set, `pick`, receiveOffer and receiveChunk ignore their calls.
    available = true;
}

void FileExchange::unlink() {
    clearTransfer();
    wire_.reset();
    available = false;
    message = std::nullopt;
}

// Covers each stage of a transfer, including an offer not yet accepted, so abort can decline one
// and the peer can withdraw one.
std::optional<Uuid> FileExchange::transferID() const {
    if (outgoing_) {
        return outgoing_->offer.id;
    }
    if (incoming_) {
        return incoming_->offer.id;
    }
    if (request->has_value()) {
        return request->value().id;
    }
    return std::nullopt;
}

void FileExchange::pick(const std::optional<std::filesystem::path>& chosen) {
    if (!*available || wire_.expired() || name->has_value()) {
        return;
    }
    if (!chosen) {
        message = std::string(cannotOpen);
        return;
    }
    FileSystem::Item item;
    try {
        item = files_->examine(*chosen);
    } catch (const std::exception&) {
        message = std::string(cannotOpen);
        return;
    }
    if (item.kind != FileSystem::Item::Kind::regular) {
        message = std::string(chooseSingleFile);
        return;
    }
    // Only the last path component goes into the offer, not the folder. The size is fixed here
    // too, and later reads are measured against it.
    FileOffer offer{randomUuid(), chosen->filename().string(), item.size};
    if (!isAcceptable(offer)) {
        message = std::string(chooseValidFile);
        return;
    }
    std::unique_ptr<FileSystem::ReadHandle> handle;
    try {
        handle = files_->openForReading(*chosen);
    } catch (const std::exception&) {
        message = std::string(cannotOpen);
        return;
    }
    // `sent` starts at 0, so the peer's acknowledgement of offset 0 is what releases the first
    // chunk.
    outgoing_ = Outgoing{offer, *chosen, std::move(handle), 0, {}};
    name = offer.name;
    message = std::string(waitingForAcceptance);
    send(Control{Control::Offer{offer}});
    renewTimeout(timings_.decision);
}

void FileExchange::accept() {
    if (!request->has_value() || wire_.expired()) {
        return;
    }
    auto offer = request->value();
    std::optional<Incoming> prepared;
    try {
        auto folder = destination();
        files_->createFolders(folder);
        auto directory = files_->makeTemporaryFolder(folder);
        try {
            auto temporary = directory / "download";
            prepared = Incoming{offer, directory, temporary, files_->createExclusively(temporary), 0};
            prepared->handle->reserve(offer.size);
        } catch (const std::exception&) {
            // The folder does not belong to incoming_ yet, so clearTransfer would not find it; it
            // has to be removed here before the error travels on.
            files_->removeAll(directory);
            throw;
        }
    } catch (const std::exception& error) {
        Log::error(LogCategory::general, std::string("Pasta de destino não preparada: ") + error.what());
        // `request` is still set at this point, which is how abort finds the ID to send the peer.
        abort(std::string(cannotPrepare));
        return;
    }
    // From here on clearTransfer takes care of the temporary folder.
    incoming_ = std::move(prepared);
    request = std::nullopt;
    progress = 0.0;
    message = std::string(receiving);
    // Offset 0 confirms no data: it tells the peer that the offer was accepted and asks for the
    // first chunk.
    send(Control{Control::FileProgress{offer.id, 0}});
    // No chunk follows for an empty file, so nothing else would lead to finishReceiving.
    if (offer.size == 0) {
        finishReceiving();
    } else {
        renewTimeout(timings_.step);
    }
}

void FileExchange::receive(const Control& control) {
    if (auto offer = std::get_if<Control::Offer>(&control.message)) {
        receiveOffer(offer->offer);
    } else if (auto acknowledged = std::get_if<Control::FileProgress>(&control.message)) {
        receiveProgress(*acknowledged);
    } else if (auto result = std::get_if<Control::Result>(&control.message)) {
        receiveResult(*result);
    }
}

void FileExchange::receiveOffer(const FileOffer& offer) {
    if (!*available || wire_.expired()) {
        return;
    }
    // A refused offer is answered under its own ID, so the peer learns of it at once and the
    // transfer in progress is untouched.
    if (!isAcceptable(offer) || name->has_value()) {
        send(Control{Control::Result{offer.id, FileResult::unavailable}});
        return;
    }
    request = offer;
    name = offer.name;
    message = std::nullopt;
    renewTimeout(timings_.decision);
}

void FileExchange::receiveProgress(const Control::FileProgress& acknowledged) {
    // The offset must equal all that was sent, which keeps one chunk at most in flight. With 2000
    // bytes sent, a late acknowledgement of 1000 is ignored and one of 2000 is taken.
    if (!outgoing_ || outgoing_->offer.id != acknowledged.id || acknowledged.offset != outgoing_->sent) {
        return;
    }
    // The next chunk leaves first: the peer waits for it, not for the bookkeeping.
    auto acknowledgedPart = fraction(outgoing_->sent, outgoing_->offer.size);
    if (outgoing_->sent < outgoing_->offer.size) {
        sendNextChunk();
        // sendNextChunk may have aborted; going on would set progress and a timeout for a transfer
        // already cleared.
        if (!outgoing_) {
            return;
        }
    }
    // Shows what the peer confirmed, not what has just left: of 4000 bytes, with 1000 acknowledged
    // and 1000 more on the way, this is 0.25.
    progress = acknowledgedPart;
    message = std::string(sending);
    renewTimeout(timings_.step);
    readAhead();
}

void FileExchange::sendNextChunk() {
    // Needs outgoing_ to be set and `sent` below the offered size, which receiveProgress has
    // checked. abort destroys what this reference names, hence the return right after each abort.
    auto& outgoing = *outgoing_;
    auto frame = std::move(outgoing.ahead);
    // A moved-from buffer need not be empty, and readAhead takes a non-empty one for a chunk still
    // waiting.
    outgoing.ahead = Bytes();
    try {
        // A file now shorter than what was read ahead has changed under the transfer.
        if (frame.empty()) {
            frame = readChunk(outgoing);
        } else if (outgoing.handle->size() < outgoing.sent + chunkSize(frame)) {
            abort(std::string(changedWhileSending));
            return;
        }
    } catch (const std::exception&) {
        abort(std::string(cannotRead));
        return;
    }
    auto read = chunkSize(frame);
    // Bytes are still owed here, so reading none means the file ended before its offered size.
    if (read == 0) {
        abort(std::string(changedWhileSending));
        return;
    }
    auto wire = wire_.lock();
    if (!wire || !wire->sendFrame(Packet::fileChunk, std::move(frame))) {
        abort(std::string(cannotSend));
        return;
    }
    // Counted only once the wire took the frame; the next acknowledgement has to match the new
    // value.
    outgoing.sent += read;
}

// The peer waits a whole round for the acknowledgement to come back: the next chunk is read meanwhile, so
// the acknowledgement finds it ready to leave.
void FileExchange::readAhead() {
    // Once everything is sent there is nothing to read, and a chunk already waiting must not be
    // replaced: its bytes would be missing from the transfer.
    if (!outgoing_ || outgoing_->sent == outgoing_->offer.size || !outgoing_->ahead.empty()) {
        return;
    }
    Bytes frame;
    try {
        frame = readChunk(*outgoing_);
    } catch (const std::exception&) {
        abort(std::string(cannotRead));
        return;
    }
    if (chunkSize(frame) == 0) {
        abort(std::string(changedWhileSending));
        return;
    }
    outgoing_->ahead = std::move(frame);
}

// The length follows from `sent`, so that must be current before reading ahead: with 100000 bytes
// offered and 65536 sent, at most 34464 are read.
Bytes FileExchange::readChunk(Outgoing& outgoing) const {
    auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(outgoing.offer.size - outgoing.sent, static_cast<std::int64_t>(chunkLimit())));
    auto frame = FileChunk::frame(outgoing.offer.id, count);
    auto read = outgoing.handle->read(std::span(frame).subspan(FileChunk::frameDataOffset));
    // Trimmed to what was read, so chunkSize reports the real count, and 0 at the end of the file.
    frame.resize(FileChunk::frameDataOffset + read);
    return frame;
}

std::size_t FileExchange::chunkLimit() const {
    // A chunk is one packet that the video's frames wait behind: bounded to what the link is believed to
    // carry in 60 ms, the frames' wait stays short, and with one chunk a round trip the file keeps a floor of
    // its own however much the video takes.
    constexpr std::int64_t holdMilliseconds = 60;
    constexpr std::size_t smallest = 32 * 1024;
    auto wire = wire_.lock();
    auto use = wire && wire->link() ? wire->link()->use() : std::nullopt;
    // With no estimate to go by, a chunk takes all that a packet holds.
    if (!use) {
        return FileChunk::largestData;
    }
    // An estimate of 8,000,000 gives 60,000 bytes, subject to the upper bound; 2,000,000 gives
    // 15,000, which is raised to 32,768.
    return std::clamp<std::size_t>(static_cast<std::size_t>(use->estimate / 8 * holdMilliseconds / 1000),
                                   smallest, FileChunk::largestData);
}

std::int64_t FileExchange::chunkSize(const Bytes& frame) {
    // The frame must hold at least the header and prefix: for an empty one the unsigned
    // subtraction would wrap.
    return static_cast<std::int64_t>(frame.size() - FileChunk::frameDataOffset);
}

void FileExchange::receiveChunk(ByteView payload) {
    if (!*available || wire_.expired() || !incoming_) {
        return;
    }
    auto data = FileChunk::data(payload, incoming_->offer.id);
    // A chunk under another ID is skipped without ending the current transfer.
    if (!data) {
        return;
    }
    auto& incoming = *incoming_;
    // With 4000 bytes offered and 3000 received, a chunk of 1001 ends the transfer. An empty one
    // does too, as it would renew the timeout without bringing the file any further.
    if (data->empty() || static_cast<std::int64_t>(data->size()) > incoming.offer.size - incoming.received) {
        abort(std::string(incomplete));
        return;
    }
    try {
        incoming.handle->write(*data);
    } catch (const std::exception&) {
        abort(std::string(cannotWrite));
        return;
    }
    incoming.received += static_cast<std::int64_t>(data->size());
    if (incoming.received == incoming.offer.size) {
        progress = 1.0;
        // The last chunk gets no fileProgress; the saved result answers it instead.
        finishReceiving();
        return;
    }
    // The acknowledgement leaves first: the peer waits for it, not for the bookkeeping.
    send(Control{Control::FileProgress{incoming.offer.id, incoming.received}});
    progress = fraction(incoming.received, incoming.offer.size);
    renewTimeout(timings_.step);
}

void FileExchange::finishReceiving() {
    auto& incoming = *incoming_;
    std::filesystem::path saved;
    try {
        // Closed before the move and inside the try, so an error on closing is not followed by a
        // saved result.
        incoming.handle->close();
        saved = save(incoming.temporary, incoming.offer.name);
    } catch (const std::exception& error) {
        Log::error(LogCategory::general, std::string("Arquivo recebido não salvo: ") + error.what());
        abort(std::string(cannotSave));
        return;
    }
    // Sent before clearTransfer, which destroys the object `incoming` refers to. The file has left
    // the temporary folder by then, so removing that folder does not take it along.
    send(Control{Control::Result{incoming.offer.id, FileResult::saved}});
    clearTransfer();
    receivedFile = saved;
    message = std::string(received);
}

std::filesystem::path FileExchange::save(const std::filesystem::path& temporary,
                                         const std::string& fileName) {
    auto target = destination() / fileName;
    switch (files_->moveWithoutReplacing(temporary, target)) {
        case FileSystem::MoveOutcome::moved:
            return target;
        case FileSystem::MoveOutcome::exists:
            break;
        case FileSystem::MoveOutcome::failed:
            throw std::runtime_error("the move into the destination failed");
    }
    // The wanted name is taken, so a name made with a fresh UUID is tried once. Neither move
    // replaces a file.
    auto fallback = destination() / fallbackName(fileName, randomUuid());
    if (files_->moveWithoutReplacing(temporary, fallback) != FileSystem::MoveOutcome::moved) {
        throw std::runtime_error("the move under a fallback name failed");
    }
    return fallback;
}

void FileExchange::receiveResult(const Control::Result& result) {
    // Without a transfer the right side is empty and equals no ID, so late results are dropped.
    if (result.id != transferID()) {
        return;
    }
    switch (result.result) {
        case FileResult::cancelled:
            clearTransfer();
            message = std::string(peerCancelled);
            return;
        case FileResult::unavailable:
            clearTransfer();
            message = std::string(peerUnavailable);
            return;
        case FileResult::saved:
            // Counts only after every byte was sent and acceptance was seen. An empty file has
            // `sent` equal to its size from the start, so only `progress` shows that the peer
            // accepted it.
            if (outgoing_ && outgoing_->sent == outgoing_->offer.size && progress->has_value()) {
                clearTransfer();
                message = std::string(delivered);
            }
            return;
    }
}

void FileExchange::abort(const std::string& text) {
    if (auto id = transferID(); id && !wire_.expired()) {
        send(Control{Control::Result{*id, FileResult::cancelled}});
    }
    clearTransfer();
    message = text;
}

void FileExchange::clearTransfer() {
    timeout_.cancel();
    timeout_ = Task();
    outgoing_.reset();
    if (incoming_) {
        // The handle goes first, so the file is no longer held open through it when its folder is
        // removed.
        incoming_->handle.reset();
        files_->removeAll(incoming_->directory);
        incoming_.reset();
    }
    request = std::nullopt;
    // Frees the exchange for the next offer in either direction.
    name = std::nullopt;
    progress = std::nullopt;
}

void FileExchange::renewTimeout(std::chrono::steady_clock::duration duration) {
    timeoutDeadline_ = std::chrono::steady_clock::now() + duration;
    // Every chunk renews the limit: a timer already armed for no later than the new deadline is only
    // told of it when it fires, where re-arming would wake the I/O thread twice a chunk.
    if (timeout_.running() && timeoutArmedFor_ <= timeoutDeadline_) {
        return;
    }
    // Reached when no timer runs or the running one would wake too late. If one is armed for
    // second 60 and a 20-second step begins at second 5, it is re-armed for 25; a renewal at
    // second 10 moves only the deadline to 30, and the timer waking at 25 then waits on.
    timeout_.cancel();
    timeoutArmedFor_ = timeoutDeadline_;
    timeout_ = Task::spawn(executors_.main, expire(weak_from_this(), timeoutDeadline_), "fileTimeout");
}

asio::awaitable<void> FileExchange::expire(std::weak_ptr<FileExchange> weak,
                                           std::chrono::steady_clock::time_point deadline) {
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    asio::steady_timer timer(self->executors_.io, deadline);
    // No strong reference is held across the wait, so a pending timeout does not keep the exchange
    // alive.
    self.reset();
    for (;;) {
        co_await timer.async_wait(asio::use_awaitable);
        // A cancel that came after the timer fired still counts.
        auto state = co_await asio::this_coro::cancellation_state;
        self = weak.lock();
        if (!self || state.cancelled() != asio::cancellation_type::none) {
            co_return;
        }
        // The deadline may have moved on during the wait; then the loop waits for the new one.
        if (std::chrono::steady_clock::now() >= self->timeoutDeadline_) {
            break;
        }
        // Kept in step with the timer, as renewTimeout relies on it to tell whether the timer
        // wakes early enough.
        self->timeoutArmedFor_ = self->timeoutDeadline_;
        timer.expires_at(self->timeoutDeadline_);
        self.reset();
    }
    // abort reaches clearTransfer, which cancels timeout_; by then the handle must no longer stand
    // for this running task.
    self->timeout_ = Task();
    self->abort(std::string(expired));
}

void FileExchange::send(const Control& control) {
    auto wire = wire_.lock();
    if (!wire) {
        return;
    }
    std::string encoded;
    try {
        encoded = control.encode();
    } catch (const std::exception& error) {
        Log::error(LogCategory::general, std::string("Mensagem de arquivo não codificada: ") + error.what());
        // The caller is not told that nothing left, so its transfer goes on until a later step or
        // the timeout ends it.
        return;
    }
    wire->send(Packet::control, asBytes(encoded));
}

std::filesystem::path FileExchange::destination() {
    return files_->downloads() / folderName;
}

}  // namespace halvex
