/*
 * Picks the Portuguese reason shown for a refused call, from the most specific cause to the least.
 * The error codes tested first win over the status: 503 with mac_offline names the computer, while
 * 503 with no code names the service.
 */
#include "tools/viewer/ServiceRefusal.h"

namespace halvex::viewer {

std::string ServiceRefusal::reasonFor(unsigned status, const std::string& error) {
    if (error == "unknown_invite") {
        return "o código do convite não vale; confira o código ou peça um convite novo";
    }
    if (error == "unknown_mac") {
        return "o computador não está mais nesta conta";
    }
    if (error == "mac_offline") {
        return "o computador não está disponível agora";
    }
    if (status == 401 || error == "invalid_token") {
        return "o serviço não aceita mais o login desta conta; entre novamente";
    }
    if (status == 429 || error == "slow_down") {
        return "houve pedidos demais; espere um pouco e tente de novo";
    }
    if (status >= 500) {
        return "o serviço está indisponível no momento";
    }
    return "o serviço recusou o pedido";
}

}  // namespace halvex::viewer
