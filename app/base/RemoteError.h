#pragma once

#include <exception>
#include <string>

namespace halvex {

// The error of the session protocol and of most host operations; `what()` is the user's text.
class RemoteError : public std::exception {
  public:
    enum class Kind { unavailable, invalidPairing, invalidPacket };

    static RemoteError unavailable(std::string message) {
        return RemoteError(Kind::unavailable, std::move(message));
    }
    static RemoteError invalidPairing() {
        return RemoteError(Kind::invalidPairing, "O código de pareamento é inválido ou foi renovado.");
    }
    static RemoteError invalidPacket() {
        return RemoteError(Kind::invalidPacket, "A sessão enviou dados em um formato inválido.");
    }

    Kind kind() const { return kind_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

  private:
    RemoteError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

    Kind kind_;
    std::string description_;
};

}  // namespace halvex
