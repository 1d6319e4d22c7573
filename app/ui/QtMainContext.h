#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace halvex {

// The main executor of the application: every handler is posted as one QEvent to a receiver object that
// lives on the GUI thread, so every coroutine of the engine resumes there. Create it on the GUI thread,
// after the QApplication.
class QtMainContext : public boost::asio::execution_context {
  public:
    QtMainContext();
    ~QtMainContext();

    template <typename Blocking, typename Tracking>
    class BasicExecutor;
    using executor_type = BasicExecutor<boost::asio::execution::blocking_t::possibly_t,
                                        boost::asio::execution::outstanding_work_t::untracked_t>;

    executor_type get_executor() noexcept;
    // Handlers posted and not yet run or discarded.
    std::size_t pending() const { return pending_.load(); }
    bool onMainThread() const { return QThread::currentThread() == receiver_->thread(); }

  private:
    class HandlerEvent;
    template <typename F>
    class TypedHandlerEvent;
    class Receiver;

    template <typename F>
    void post(F&& function);

    static QEvent::Type eventType();

    std::unique_ptr<QObject> receiver_;
    std::atomic<std::size_t> pending_{0};
};

class QtMainContext::HandlerEvent : public QEvent {
  public:
    explicit HandlerEvent(QtMainContext& context) : QEvent(eventType()), context_(context) {
        ++context_.pending_;
    }
    ~HandlerEvent() override { --context_.pending_; }
    virtual void run() = 0;

  private:
    QtMainContext& context_;
};

template <typename F>
class QtMainContext::TypedHandlerEvent final : public HandlerEvent {
  public:
    TypedHandlerEvent(QtMainContext& context, F function)
        : HandlerEvent(context), function_(std::move(function)) {}
    void run() override { function_(); }

  private:
    F function_;
};

template <typename F>
void QtMainContext::post(F&& function) {
    // Qt owns the event from here: it runs and deletes it, or deletes it unrun when the receiver goes.
    QCoreApplication::postEvent(receiver_.get(),
                                new TypedHandlerEvent<std::decay_t<F>>(*this, std::forward<F>(function)));
}

template <typename Blocking, typename Tracking>
class QtMainContext::BasicExecutor {
  public:
    explicit BasicExecutor(QtMainContext& context) noexcept : context_(&context) {}

    QtMainContext& query(boost::asio::execution::context_t) const noexcept { return *context_; }
    static constexpr Blocking query(boost::asio::execution::blocking_t) noexcept { return Blocking(); }
    static constexpr Tracking query(boost::asio::execution::outstanding_work_t) noexcept {
        return Tracking();
    }

    BasicExecutor<boost::asio::execution::blocking_t::never_t, Tracking> require(
        boost::asio::execution::blocking_t::never_t) const noexcept {
        return BasicExecutor<boost::asio::execution::blocking_t::never_t, Tracking>(*context_);
    }
    BasicExecutor<boost::asio::execution::blocking_t::possibly_t, Tracking> require(
        boost::asio::execution::blocking_t::possibly_t) const noexcept {
        return BasicExecutor<boost::asio::execution::blocking_t::possibly_t, Tracking>(*context_);
    }
    // Qt's event loop runs until the application quits, so outstanding work needs no count to keep it alive.
    BasicExecutor<Blocking, boost::asio::execution::outstanding_work_t::tracked_t> require(
        boost::asio::execution::outstanding_work_t::tracked_t) const noexcept {
        return BasicExecutor<Blocking, boost::asio::execution::outstanding_work_t::tracked_t>(*context_);
    }
    BasicExecutor<Blocking, boost::asio::execution::outstanding_work_t::untracked_t> require(
        boost::asio::execution::outstanding_work_t::untracked_t) const noexcept {
        return BasicExecutor<Blocking, boost::asio::execution::outstanding_work_t::untracked_t>(*context_);
    }

    template <typename F>
    void execute(F&& function) const {
        if constexpr (std::is_same_v<Blocking, boost::asio::execution::blocking_t::possibly_t>) {
            if (context_->onMainThread()) {
                std::decay_t<F>(std::forward<F>(function))();
                return;
            }
        }
        context_->post(std::forward<F>(function));
    }

    friend bool operator==(const BasicExecutor& a, const BasicExecutor& b) noexcept {
        return a.context_ == b.context_;
    }

  private:
    template <typename, typename>
    friend class BasicExecutor;
    QtMainContext* context_;
};

inline QtMainContext::executor_type QtMainContext::get_executor() noexcept {
    return executor_type(*this);
}

}  // namespace halvex
