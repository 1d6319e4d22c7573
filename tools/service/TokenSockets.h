#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace halvex::service {

// The sockets open under each access token (presence sockets and relay joins), so that they end once their
// token no longer holds: revoked, revoked with its family, gone with its account's password, or expired
// without a renewal.
class TokenSockets {
  public:
    // One socket's place, held while it is open; its token changes when the client renews it.
    class Held {
      public:
        Held(TokenSockets& owner, std::string digest, std::function<void()> end);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

        void renew(std::string digest) { digest_ = std::move(digest); }
        const std::string& digest() const { return digest_; }

      private:
        friend class TokenSockets;
        TokenSockets& owner_;
        std::string digest_;
        std::function<void()> end_;
    };

    // `end` closes the socket; it is called at most once, from `end`.
    std::shared_ptr<Held> hold(std::string digest, std::function<void()> end);
    // The digests of every held socket's token, each once.
    std::vector<std::string> digests() const;
    // Ends the sockets held under any of `lapsed`.
    void end(const std::vector<std::string>& lapsed);

  private:
    std::set<Held*> held_;
};

}  // namespace halvex::service
