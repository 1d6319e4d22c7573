#pragma once

#include <string>
#include <utility>
#include <vector>

namespace halvex::test {

// The service's sign-in page driven through HTTP as a browser drives it: the page's request identifier
// and CSRF token read from its form, its cookie kept and sent back. Each exchange is a connection of its
// own from `source` (a loopback address), with `headers` added to every request.
class SignInClient {
  public:
    struct Answer {
        unsigned status = 0;
        std::string head;
        std::string body;
        // The value of the header `name` (any case), empty when absent.
        std::string header(const std::string& name) const;
    };

    SignInClient(std::string url, std::string source = "127.0.0.1", std::vector<std::string> headers = {});

    // Opens the sign-in page of `address` (a whole authorization address of the service).
    Answer open(const std::string& address);
    // Posts the page's form with `fields` besides its request identifier and, unless left out, the CSRF
    // token in the form and in the cookie.
    Answer post(const std::vector<std::pair<std::string, std::string>>& fields, bool csrfField = true,
                bool csrfCookie = true);
    // e-mail and password, with the approving button.
    Answer signIn(const std::string& email, const std::string& password);

    std::string source;
    std::vector<std::string> headers;

  private:
    Answer exchange(const std::string& request);

    std::string url_;
    unsigned short port_ = 0;
    std::string request_;
    std::string csrf_;
    std::string cookie_;
};

// The `code` query item of a redirect's address.
std::string codeOf(const std::string& location);

}  // namespace halvex::test
