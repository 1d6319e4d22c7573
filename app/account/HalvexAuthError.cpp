/*
 * Maps each failure kind to a fixed Portuguese sentence for the user; the texts are literals, so
 * what() allocates nothing and the pointer stays valid after the exception is gone.
 */
#include "app/account/HalvexAuthError.h"

namespace halvex {

const char* HalvexAuthError::what() const noexcept {
    switch (kind_) {
        case Kind::loginRequired:
            return "Entre novamente com sua conta Halvex OS.";
        case Kind::invalidCallback:
            return "A resposta do login Halvex não corresponde à solicitação.";
        case Kind::browserUnavailable:
            return "Não foi possível abrir o navegador para entrar no Halvex OS. Tente novamente.";
        case Kind::browserTimedOut:
            return "O login pelo navegador demorou demais. Tente entrar com Halvex OS novamente.";
        case Kind::accessDenied:
            return "A autorização do Halvex OS foi recusada. Entre novamente para autorizar o acesso.";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

}  // namespace halvex
