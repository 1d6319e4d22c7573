#include "app/base/Task.h"

#include <boost/system/system_error.hpp>

#include "app/base/Log.h"

namespace halvex {

Task Task::spawn(const Executor& main, boost::asio::awaitable<void> body, std::string name) {
    Task task;
    task.state_ = std::make_shared<State>();
    auto state = task.state_;
    boost::asio::co_spawn(
        main, std::move(body),
        boost::asio::bind_cancellation_slot(state->signal.slot(), [state, name = std::move(name)](
                                                                      std::exception_ptr error) {
            state->finished = true;
            if (!error) {
                return;
            }
            try {
                std::rethrow_exception(error);
            } catch (const boost::system::system_error& e) {
                if (e.code() != boost::asio::error::operation_aborted) {
                    Log::error(LogCategory::general, "Tarefa " + name + " terminou com erro: " + e.what());
                }
            } catch (const std::exception& e) {
                Log::error(LogCategory::general, "Tarefa " + name + " terminou com erro: " + e.what());
            } catch (...) {
                Log::error(LogCategory::general, "Tarefa " + name + " terminou com erro desconhecido.");
            }
        }));
    return task;
}

void Task::cancel() {
    if (state_ && !state_->finished) {
        state_->signal.emit(boost::asio::cancellation_type::terminal);
    }
}

}  // namespace halvex
