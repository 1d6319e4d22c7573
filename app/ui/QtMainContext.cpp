#include "app/ui/QtMainContext.h"

#include <exception>

#include "app/base/Log.h"

namespace halvex {

// Runs each handler event; no exception may cross Qt's event loop, so one that escapes a handler is logged.
class QtMainContext::Receiver final : public QObject {
  public:
    bool event(QEvent* event) override {
        if (event->type() != eventType()) {
            return QObject::event(event);
        }
        try {
            static_cast<HandlerEvent*>(event)->run();
        } catch (const std::exception& error) {
            Log::error(LogCategory::general,
                       std::string("Erro não tratado no laço principal: ") + error.what());
        } catch (...) {
            Log::error(LogCategory::general, "Erro desconhecido não tratado no laço principal.");
        }
        return true;
    }
};

QtMainContext::QtMainContext() : receiver_(std::make_unique<Receiver>()) {}

QtMainContext::~QtMainContext() {
    // Services (and the handlers they hold) go first, while the receiver still exists; then Qt discards
    // whatever is still queued for it.
    shutdown();
    destroy();
    receiver_.reset();
}

QEvent::Type QtMainContext::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace halvex
