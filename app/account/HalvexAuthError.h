/*
 * Defines one exception type for sign-in failures, told apart by a kind. Other code catches the
 * type as a whole to recognise a refusal, so a new kind is treated as one too.
 */
#pragma once

#include <exception>
#include <string>

namespace halvex {

// The account's own failures; `what()` is the user's text.
class HalvexAuthError : public std::exception {
  public:
    enum class Kind { loginRequired, invalidCallback, browserUnavailable, browserTimedOut, accessDenied };

    explicit HalvexAuthError(Kind kind) : kind_(kind) {}

    // The factories only build the error, so callers can throw it or wrap it in an exception_ptr.
    static HalvexAuthError loginRequired() { return HalvexAuthError(Kind::loginRequired); }
    static HalvexAuthError invalidCallback() { return HalvexAuthError(Kind::invalidCallback); }
    static HalvexAuthError browserUnavailable() { return HalvexAuthError(Kind::browserUnavailable); }
    static HalvexAuthError browserTimedOut() { return HalvexAuthError(Kind::browserTimedOut); }
    static HalvexAuthError accessDenied() { return HalvexAuthError(Kind::accessDenied); }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override;

  private:
    Kind kind_;
};

}  // namespace halvex
