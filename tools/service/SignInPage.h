#pragma once

#include <string>
#include <string_view>

#include "tools/service/ServiceServer.h"

namespace halvex::service {

// The sign-in page as the browser shows it: Portuguese, no script and nothing from another address, never
// inside a frame, never cached.
struct SignInPage {
    std::string request;
    std::string csrf;
    // The scopes the client asks for, as the authorization address gave them.
    std::string scope;
    // The step that asks for the second factor's 6-digit code, after the password.
    bool code = false;
    // The e-mail typed before, given back into the field.
    std::string email;
    // Why the last attempt failed; empty on the first showing.
    std::string problem;

    Response render(unsigned status) const;
    // A page that only tells something, with a way back to the application.
    static Response notice(unsigned status, std::string_view text);
    // The cookie that holds the request's CSRF token in the browser.
    static std::string cookieName(const std::string& request);
};

}  // namespace halvex::service
