/*
 * Turns changes in the host, the account and the file transfers into log lines, desktop
 * notifications and the `connection` value that others observe. The constructor subscribes to each
 * source, and the callbacks keep the little state needed to tell a real change from a repeat.
 * `sessionChanged` sets `connection` when a session starts and clears it when one ends, working
 * out the duration and the reason in between. Events that come before `notifyThrough` is called
 * still reach the log but raise no notification.
 */
#include "app/ui/SessionWatch.h"

#include <ctime>

#include "app/base/Log.h"
#include "app/ui/DataSize.h"
#include "app/ui/LinuxWording.h"

namespace halvex {

namespace {

std::string clockTime(std::chrono::system_clock::time_point at) {
    auto seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // Room for "14:05" and its terminator, six bytes.
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

std::string who(SessionWatch::Kind kind) {
    return kind == SessionWatch::Kind::guest ? "Convidado" : "iPad do dono";
}

}  // namespace

SessionWatch::SessionWatch(std::shared_ptr<Host> host, std::shared_ptr<HalvexAccount> account)
    : host_(std::move(host)), account_(std::move(account)) {
    subscriptions_.emplace_back(host_->activeSessionID.subscribe(
        [this](const std::optional<Uuid>& session) { sessionChanged(session.has_value()); }, true));
    subscriptions_.emplace_back(account_->profile.subscribe(
        [this](const std::optional<HalvexProfile>& profile) {
            // Compares addresses, so a profile published again with the same one logs nothing; a
            // different one is logged as a new sign-in even without a sign-out between.
            if (profile && email_ != profile->email) {
                email_ = profile->email;
                Log::info(LogCategory::general, "Conta conectada: " + profile->email + ".");
            } else if (!profile && email_) {
                email_.reset();
                Log::info(LogCategory::general, "Conta desconectada.");
            }
        },
        true));
    const auto& files = host_->files();
    // The session and account subscriptions above are already in place, so a host without file
    // transfer is still watched for those.
    if (!files) {
        return;
    }
    subscriptions_.emplace_back(files->request.subscribe(
        [this](const std::optional<FileOffer>& offer) {
            if (!offer) {
                return;
            }
            Log::info(LogCategory::general, "Arquivo oferecido pelo iPad: " + offer->name + " (" +
                                                std::to_string(offer->size) + " bytes).");
            notify("Arquivo oferecido", offer->name + " (" + dataSizeText(offer->size) +
                                            ") aguarda resposta na janela do Halvex Remote.");
        },
        true));
    subscriptions_.emplace_back(files->name.subscribe(
        [this](const std::optional<std::string>& name) {
            // An empty name does not clear `sending_`: the delivery message may come after the
            // name has gone, and its log line still needs it.
            if (name) {
                sending_ = name;
            }
        },
        true));
    subscriptions_.emplace_back(files->message.subscribe(
        [this](const std::optional<std::string>& message) {
            // Delivery is recognised by this exact text, so changing the wording where the message
            // is set would silence the log line.
            if (message == "Arquivo entregue." && sending_) {
                Log::info(LogCategory::general, "Arquivo enviado: " + *sending_ + ".");
            }
        },
        false));
    subscriptions_.emplace_back(files->receivedFile.subscribe(
        [this](const std::optional<std::filesystem::path>& file) {
            if (!file) {
                return;
            }
            Log::info(LogCategory::general, "Arquivo recebido: " + file->string() + ".");
            notify("Arquivo salvo",
                   file->filename().string() + " está em " + file->parent_path().string() + ".");
        },
        false));
}

std::string SessionWatch::connectionText() const {
    const auto& now = *connection;
    // Copies nothing: this refers to the current value, which is empty between sessions.
    if (!now) {
        return {};
    }
    return who(now->kind) + " conectado desde " + clockTime(now->since);
}

void SessionWatch::sessionChanged(bool connected) {
    // Ignores a repeat of the state already held. It also guarantees that the ending branch below
    // finds a connection to dereference.
    if (connected == connection->has_value()) {
        return;
    }
    if (connected) {
        // The session that just connected is the one the tunnel expected.
        const auto& expected = host_->pendingAuthorization;
        // With no pending authorization the session counts as the owner's. `kindName_` keeps the
        // text of the exact session kind for the log, while `Kind` only separates guests from the
        // rest.
        auto expectedKind = expected ? expected->kind : SessionKind::owner;
        kindName_ = std::string(sessionKindText(expectedKind));
        auto kind = expectedKind == SessionKind::guest ? Kind::guest : Kind::owner;
        connection = Connection{kind, std::chrono::system_clock::now()};
        Log::info(LogCategory::general, "Sessão iniciada: " + *kindName_ + ".");
        notify(who(kind) + " conectado",
               kind == Kind::guest
                   ? "Um convidado controla este computador desde " + clockTime((*connection)->since) + "."
                   : "Seu iPad controla este computador desde " + clockTime((*connection)->since) + ".");
        return;
    }
    // Taken as a copy because `connection` is cleared before the notification, which still needs
    // to say who it was.
    auto ended = **connection;
    // 59 seconds gives "59 s"; 89 gives (89 + 30) / 60 = "1 min", and 90 gives "2 min".
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - ended.since)
            .count();
    // Seconds under a minute, whole minutes (rounded) from there.
    auto lasted =
        seconds < 60 ? std::to_string(seconds) + " s" : std::to_string((seconds + 30) / 60) + " min";
    // The host's problem wins over its end reason, and "sem erro" stands in when neither is set.
    // The end reason is then cleared so that it cannot be reported again for the next session.
    auto reason = host_->problem->value_or(host_->endReason.value_or("sem erro"));
    host_->endReason.reset();
    connection = std::nullopt;
    Log::info(LogCategory::general, "Sessão encerrada: " + kindName_.value_or("iPad do dono") + ", " +
                                        lasted + ", motivo: " + reason + (reason.ends_with('.') ? "" : "."));
    // The user is told a reason only when the host has a problem; otherwise the reason stays in
    // the log.
    notify("Sessão encerrada", who(ended.kind) + " desconectado." +
                                   (host_->problem->has_value() ? " " + shownText(reason) : std::string()));
}

void SessionWatch::notify(const std::string& title, const std::string& body) {
    // Null until `notifyThrough` has been given a target, and the text is then dropped, not
    // queued.
    if (notifications_) {
        notifications_->post(shownText(title), shownText(body));
    }
}

}  // namespace halvex
