/*
 * Encodes a control message and sends it as a single control packet.
 */
#include "app/host/SendControl.h"

#include "app/base/Log.h"

namespace halvex {

void sendControl(Wire& wire, const Control& control, std::function<void()> complete) {
    std::string encoded;
    try {
        encoded = control.encode();
    } catch (const std::exception& error) {
        Log::error(LogCategory::general, std::string("Mensagem de controle não codificada: ") + error.what());
        // `complete` never runs on this path, and the caller gets no error.
        return;
    }
    wire.send(Packet::control, asBytes(encoded), std::move(complete));
}

}  // namespace halvex
