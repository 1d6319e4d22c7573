/*
 * Signs the account in and out and hands out access tokens. login sends the user to the browser,
 * trades the callback's code for a grant, stores it and fetches the profile; restore starts from
 * the stored grant and confirms it with the service. access gives out the held token and lets its
 * callers share a running refresh. generation_ ties these flows together: forget replaces it, and
 * a coroutine that noted the old value before waiting drops its result when the two differ. The
 * members have no lock, so the coroutines must run on the main executor.
 */
#include "app/account/HalvexAccount.h"

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>

#include "app/account/HalvexAuthError.h"
#include "app/base/Base64.h"
#include "app/base/Log.h"
#include "app/base/SecureRandom.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

// A token is handed out only while more than this is left: 100 seconds remaining is enough,
// exactly 90 starts a refresh.
constexpr auto refreshMargin = std::chrono::seconds(90);
constexpr std::string_view callbackScheme = "com.halvexremote.auth";
// Doubles as a marker: save recognises its own earlier message by this ending and clears only that
// one once a write succeeds.
constexpr std::string_view unsavedText =
    "O login renovado não foi salvo; o app continua conectado e tenta salvar de novo.";

// Uses the error code Asio gives a cancelled operation, so report stays silent for both.
std::exception_ptr cancellation() {
    return std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
}

bool isCancellation(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
        return error.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

bool isRefusal(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HalvexAuthError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string description(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Ocorreu um erro desconhecido.";
    }
}

// 32 secure random bytes as unpadded URL-safe Base64: 43 characters.
std::string randomToken() {
    try {
        return Base64::encode(secureRandom(32), Base64::Alphabet::urlSafe, Base64::Padding::none);
    } catch (const RandomSourceError&) {
        throw HalvexAuthError::invalidCallback();
    }
}

// The first value of the query item `name`, when it has one.
std::optional<std::string> queryValue(const boost::urls::url_view& url, std::string_view name) {
    auto params = url.params();
    auto found = params.find(name);
    // An item that is only a name, without "=", has no value and counts as missing.
    if (found == params.end() || !(*found).has_value) {
        return std::nullopt;
    }
    return std::string((*found).value);
}

// The authorization code of a callback address answering the sign-in that sent `state`.
std::string callbackCode(std::string_view callback, std::string_view state) {
    auto url = boost::urls::parse_uri(callback);
    // The state is compared before error or code is looked at, so even a denial must belong to
    // this sign-in. For state abc, an answer with state=abc and code=xyz yields xyz; state=abd or
    // no state at all throws invalidCallback.
    if (!url || url->scheme() != callbackScheme || url->encoded_host() != "finished" ||
        queryValue(*url, "state") != state) {
        throw HalvexAuthError::invalidCallback();
    }
    if (queryValue(*url, "error") == "access_denied") {
        throw HalvexAuthError::accessDenied();
    }
    auto code = queryValue(*url, "code");
    if (!code || code->empty()) {
        throw HalvexAuthError::invalidCallback();
    }
    return *code;
}

}  // namespace

using CompletionChannel = asio::experimental::channel<void(boost::system::error_code,
                                                           std::variant<std::string, std::exception_ptr>)>;

// Resumes the waiting sign-in once with the browser's answer.
class HalvexAccount::Completion : public CompletionChannel {
  public:
    using CompletionChannel::CompletionChannel;
};

// One token refresh, shared by every caller of `access` while it runs.
struct HalvexAccount::Refresh {
    // Set to the latest possible time, the timer does not expire by itself and serves as an event
    // that runRefresh triggers by cancelling it.
    explicit Refresh(const Executor& io, Uuid generation)
        : generation(generation), done(io, asio::steady_timer::time_point::max()) {}

    Uuid generation;
    Task task;
    // Cancelled when the refresh ends, which wakes every waiter.
    asio::steady_timer done;
    bool finished = false;
    // Set when the refresh succeeded; otherwise failure is. Read either only once finished is
    // true.
    std::optional<HalvexGrant> grant;
    std::exception_ptr failure;
};

std::shared_ptr<HalvexAccount> HalvexAccount::create(Executors executors, HalvexService service,
                                                     HalvexKeychain keychain,
                                                     std::shared_ptr<Browser> browser,
                                                     std::chrono::steady_clock::duration browserTimeout) {
    // The constructor is private, which rules out make_shared. A shared_ptr must own the account
    // before restore, login or access call shared_from_this.
    return std::shared_ptr<HalvexAccount>(new HalvexAccount(
        std::move(executors), std::move(service), std::move(keychain), std::move(browser), browserTimeout));
}

HalvexAccount::HalvexAccount(Executors executors, HalvexService service, HalvexKeychain keychain,
                             std::shared_ptr<Browser> browser,
                             std::chrono::steady_clock::duration browserTimeout)
    : executors_(std::move(executors)),
      service_(std::move(service)),
      keychain_(std::move(keychain)),
      browser_(std::move(browser)),
      browserTimeoutDuration_(browserTimeout),
      generation_(randomUuid()) {}

// restore, login and access hold a shared pointer while they run, so none of them is pending here.
// The time-out and refresh tasks hold only weak ones and are told to stop.
HalvexAccount::~HalvexAccount() {
    browserTimeout_.cancel();
    if (refreshing_) {
        refreshing_->task.cancel();
    }
}

bool HalvexAccount::canRetryRestore() const {
    return grant_ && !profile.get() && !loading.get();
}

asio::awaitable<void> HalvexAccount::restore() {
    auto self = shared_from_this();
    if (attemptedRestore_ || loading.get() || profile.get()) {
        co_return;
    }
    // Stays set after a failure too, so later calls return at once until retryRestore clears it.
    attemptedRestore_ = true;
    loading = true;
    message = "";
    auto generation = generation_;
    std::optional<HalvexGrant> stored;
    try {
        if (auto value = keychain_.read(key_)) {
            stored = HalvexGrant::decode(*value);
        }
    } catch (...) {
        report(std::current_exception(), generation, true);
        loading = false;
        co_return;
    }
    // access works on grant_, so the stored grant must be in place first. It also lets
    // canRetryRestore answer true if the confirmation below fails.
    grant_ = stored;
    if (!stored) {
        loading = false;
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto token = co_await access();
        std::optional<HalvexProfile> fetched;
        try {
            fetched = co_await service_.account(token);
        } catch (const HalvexAuthError&) {
            // An access token the service no longer takes (revoked, or its clock ahead of ours) is
            // renewed once before the stored sign-in counts as refused.
            refused(token);
        }
        // The second try stands outside the handler because co_await is not allowed inside one.
        // refused has moved the expiration to now, so access renews the token first; a second
        // refusal reaches the outer handler and makes report forget the account.
        if (!fetched) {
            fetched = co_await service_.account(co_await access());
        }
        if (generation_ == generation) {
            profile = std::move(fetched);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // If access has already signed the account out, the generation differs and report leaves
        // the message set there alone.
        report(failure, generation, true);
    }
    loading = false;
}

asio::awaitable<void> HalvexAccount::login() {
    auto self = shared_from_this();
    if (loading.get()) {
        co_return;
    }
    loading = true;
    message = "";
    auto generation = generation_;
    std::exception_ptr failure;
    try {
        auto verifier = randomToken();
        auto state = randomToken();
        auto callback = co_await authenticate(service_.authorizationURL(state, verifier));
        auto fresh = co_await service_.redeem(callbackCode(callback, state), std::move(verifier));
        if (generation_ == generation) {
            // Written before grant_ is set: when the keychain fails, the sign-in fails and the
            // grant held before stays in use.
            keychain_.write(fresh.encode(), key_);
            grant_ = fresh;
            // From here the grant is kept even if the profile cannot be fetched, so retryRestore
            // can confirm it later without the browser.
            auto fetched = co_await service_.account(fresh.access);
            if (generation_ == generation) {
                profile = std::move(fetched);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        report(failure, generation, false);
    }
    loading = false;
}

asio::awaitable<std::string> HalvexAccount::authenticate(std::string address) {
    auto attempt = randomUuid();
    // Set before open, because the callback is matched against it even when it comes while open is
    // still running.
    browserAttempt_ = attempt;
    // Room for one result lets finishAuthentication send before async_receive has started, as
    // happens when the browser does not open.
    auto completion = std::make_shared<Completion>(executors_.main, 1);
    browserCompletion_ = completion;
    std::weak_ptr<HalvexAccount> weak = weak_from_this();
    bool opened = browser_->open(address, [weak, attempt](std::string callback) {
        auto self = weak.lock();
        if (self && self->browserAttempt_ == attempt) {
            self->finishAuthentication(std::move(callback));
        }
    });
    if (!opened) {
        finishAuthentication(std::make_exception_ptr(HalvexAuthError::browserUnavailable()));
    } else if (browserAttempt_ == attempt) {
        // Skipped when the answer already came during open: browserAttempt_ is empty then, and a
        // time-out would have nothing to end.
        waitingForBrowser = true;
        browserTimeout_ =
            Task::spawn(executors_.main, expire(weak, attempt, executors_.io, browserTimeoutDuration_),
                        "tempo do login pelo navegador");
    }
    BrowserResult result;
    try {
        result = co_await completion->async_receive(asio::use_awaitable);
    } catch (...) {
        // The sign-in itself was cancelled: close the attempt so that nothing waits for it.
        if (browserCompletion_ == completion) {
            finishAuthentication(cancellation());
        }
        throw;
    }
    if (auto* failure = std::get_if<std::exception_ptr>(&result)) {
        std::rethrow_exception(*failure);
    }
    co_return std::get<std::string>(std::move(result));
}

asio::awaitable<void> HalvexAccount::expire(std::weak_ptr<HalvexAccount> weak, Uuid attempt, Executor io,
                                            std::chrono::steady_clock::duration limit) {
    // The account is locked only after the wait, so a pending time-out does not keep it alive.
    asio::steady_timer timer(io, limit);
    co_await timer.async_wait(asio::use_awaitable);
    auto self = weak.lock();
    if (self && self->browserAttempt_ == attempt) {
        self->finishAuthentication(std::make_exception_ptr(HalvexAuthError::browserTimedOut()));
    }
}

// Callback, time-out, failed open and cancellation all end an attempt here. The first to arrive
// takes the completion and clears the members before sending; later ones find none and return.
void HalvexAccount::finishAuthentication(BrowserResult result) {
    if (!browserCompletion_) {
        return;
    }
    auto completion = std::move(browserCompletion_);
    browserCompletion_.reset();
    browserAttempt_.reset();
    // When expire is the caller, this cancels its own task, which has no await left to interrupt.
    browserTimeout_.cancel();
    browserTimeout_ = Task();
    waitingForBrowser = false;
    completion->try_send(boost::system::error_code(), std::move(result));
}

void HalvexAccount::cancelLogin() {
    finishAuthentication(cancellation());
}

asio::awaitable<std::string> HalvexAccount::access() {
    auto self = shared_from_this();
    if (!grant_) {
        throw HalvexAuthError::loginRequired();
    }
    if (unsaved_) {
        // Tries an earlier failed write again. Another failure only changes message; the token is
        // still handed out.
        save();
    }
    if (grant_->expiration - std::chrono::system_clock::now() > refreshMargin) {
        co_return grant_->access;
    }
    if (!refreshing_) {
        startRefresh();
    }
    // forget or another waiter may reset refreshing_ during the wait; this copy keeps the result
    // reachable.
    auto refresh = refreshing_;
    while (!refresh->finished) {
        boost::system::error_code ignored;
        // The end of the refresh and the cancellation of this caller both abort the wait, so only
        // finished tells them apart.
        co_await refresh->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (!refresh->finished) {
            // This caller was cancelled; the refresh goes on for the others.
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
    // A refusal ends the sign-in, while a network failure keeps the grant and lets a later call
    // try again. With three waiters the first to get here forgets the account, and the new
    // generation stops the other two from repeating it.
    if (refresh->failure && isRefusal(refresh->failure) && generation_ == refresh->generation) {
        // Must come before the text is set, since it empties message.
        forget();
        // Signed out by the service, not by the user: the reason stays until the next sign-in.
        message = description(refresh->failure);
        Log::error(LogCategory::general, "O serviço recusou a renovação do login; a conta saiu: " + *message);
    }
    // Another waiter may have cleared it and a newer refresh may be running, hence the comparison
    // of pointers.
    if (generation_ == refresh->generation && refreshing_ == refresh) {
        refreshing_.reset();
    }
    if (refresh->failure) {
        std::rethrow_exception(refresh->failure);
    }
    co_return refresh->grant->access;
}

// Needs grant_ set and no refresh running. The task gets copies of the service and the refresh
// token and a weak pointer, so a slow refresh does not keep the account alive.
void HalvexAccount::startRefresh() {
    refreshing_ = std::make_shared<Refresh>(executors_.io, generation_);
    refreshing_->task =
        Task::spawn(executors_.main, runRefresh(weak_from_this(), refreshing_, service_, grant_->refresh),
                    "renovação do login");
}

asio::awaitable<void> HalvexAccount::runRefresh(std::weak_ptr<HalvexAccount> weak,
                                                std::shared_ptr<Refresh> refresh, HalvexService service,
                                                std::string token) {
    try {
        HalvexService::Fields fields{{"grant_type", "refresh_token"}, {"refresh_token", std::move(token)}};
        auto fresh = co_await service.grant(std::move(fields));
        auto self = weak.lock();
        // A grant that arrives after a sign-out is discarded here and cannot bring the account
        // back.
        if (!self || self->generation_ != refresh->generation) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
        // The service has replaced the stored refresh token by now: the new grant is kept even unsaved.
        self->grant_ = fresh;
        self->unsaved_ = true;
        self->save();
        refresh->grant = std::move(fresh);
    } catch (...) {
        // The failure is kept in the shared state, from where each waiter in access rethrows it.
        refresh->failure = std::current_exception();
    }
    // Must be set before the cancel: a woken waiter that found it false would take the wake-up for
    // its own cancellation.
    refresh->finished = true;
    refresh->done.cancel();
}

void HalvexAccount::refused(const std::string& access) {
    // A refusal can come late: if token A is refused after B has replaced it, the comparison
    // leaves B untouched.
    if (grant_ && grant_->access == access && !refreshing_) {
        Log::info(LogCategory::general, "O serviço recusou o token de acesso; ele será renovado.");
        grant_->expiration = std::chrono::system_clock::now();
    }
}

void HalvexAccount::save() {
    try {
        keychain_.write(grant_->encode(), key_);
    } catch (const std::exception& error) {
        auto text = std::string(error.what()) + " " + std::string(unsavedText);
        // access calls save again and again while the write fails; the same text is logged once.
        if (message.get() != text) {
            Log::error(LogCategory::general, text);
        }
        message = std::move(text);
        return;
    }
    if (message.get().ends_with(unsavedText)) {
        message = "";
    }
    unsaved_ = false;
}

void HalvexAccount::forget() {
    // Replaced first, so that whatever the steps below wake up already sees another generation.
    generation_ = randomUuid();
    unsaved_ = false;
    if (refreshing_) {
        refreshing_->task.cancel();
        refreshing_.reset();
    }
    finishAuthentication(cancellation());
    grant_.reset();
    profile = std::nullopt;
    message = "";
    try {
        keychain_.remove(key_);
    } catch (const std::exception& error) {
        message = error.what();
    }
}

void HalvexAccount::signOut() {
    // forget clears grant_, so the tokens to revoke are copied beforehand.
    auto held = grant_;
    forget();
    if (held) {
        // Both tokens: the access token would otherwise open sockets and sessions for the rest of its life.
        Task::spawn(executors_.main, service_.revoke(held->refresh), "revogação do login");
        Task::spawn(executors_.main, service_.revoke(held->access), "revogação do acesso");
    }
}

asio::awaitable<void> HalvexAccount::retryRestore() {
    if (!canRetryRestore()) {
        co_return;
    }
    attemptedRestore_ = false;
    co_await restore();
}

// Callers pass the generation they copied before their first await. The text is set last because
// forget empties message.
void HalvexAccount::report(std::exception_ptr failure, const Uuid& generation, bool forgetWhenRefused) {
    if (isCancellation(failure) || generation_ != generation) {
        return;
    }
    if (forgetWhenRefused && isRefusal(failure)) {
        forget();
    }
    message = description(failure);
}

}  // namespace halvex
