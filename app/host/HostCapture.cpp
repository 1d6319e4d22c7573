#include "app/host/Host.h"

namespace halvex {

// Capture configuration needs the capture stream and its encoder; until they land a session gets no
// `display` message, no video and no input injector, and its display is not woken.
void Host::wakeDisplayForSession() {}

void Host::queueCapture(const std::shared_ptr<Wire>&) {}

}  // namespace halvex
