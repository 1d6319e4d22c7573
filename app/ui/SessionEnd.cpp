/*
 * Fails the host's active wire, when there is one, with advice to reconnect.
 */
#include "app/ui/SessionEnd.h"

namespace halvex {

void endActiveSession(Host& host) {
    if (auto wire = host.activeWire()) {
        host.fail(wire, "O Mac encerrou a sessão.", false, "Tente conectar de novo pelo iPad.");
    }
}

}  // namespace halvex
