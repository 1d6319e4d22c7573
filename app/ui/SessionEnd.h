#pragma once

#include <string_view>

#include "app/host/Host.h"

namespace halvex {

// "Desconectar iPad": ends the active session with the viewer told why; nothing without a session.
void endActiveSession(Host& host);

}  // namespace halvex
