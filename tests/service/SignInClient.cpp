#include "SignInClient.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "RawConnection.h"

namespace halvex::test {

namespace {

std::string encoded(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string hiddenField(const std::string& page, const std::string& name) {
    auto marker = "name=\"" + name + "\" value=\"";
    auto start = page.find(marker);
    if (start == std::string::npos) {
        return "";
    }
    start += marker.size();
    return page.substr(start, page.find('"', start) - start);
}

}  // namespace

std::string SignInClient::Answer::header(const std::string& name) const {
    auto wanted = "\r\n" + lower(name) + ":";
    auto found = lower(head).find(wanted);
    if (found == std::string::npos) {
        return "";
    }
    auto start = head.find_first_not_of(' ', found + wanted.size());
    return head.substr(start, head.find("\r\n", start) - start);
}

SignInClient::SignInClient(std::string url, std::string source, std::vector<std::string> headers)
    : source(std::move(source)), headers(std::move(headers)), url_(std::move(url)) {
    port_ = static_cast<unsigned short>(std::stoi(url_.substr(url_.rfind(':') + 1)));
}

SignInClient::Answer SignInClient::exchange(const std::string& request) {
    auto connection = RawConnection::open(port_, source);
    if (!connection || !connection->send(request)) {
        return {};
    }
    auto text = connection->receive(std::chrono::seconds(20));
    Answer answer;
    std::sscanf(text.c_str(), "HTTP/1.1 %u", &answer.status);
    auto end = text.find("\r\n\r\n");
    answer.head = text.substr(0, end);
    answer.body = end == std::string::npos ? "" : text.substr(end + 4);
    return answer;
}

SignInClient::Answer SignInClient::open(const std::string& address) {
    auto target = address.substr(address.find("/oauth/authorize"));
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& header : headers) {
        request += header + "\r\n";
    }
    auto answer = exchange(request + "\r\n");
    request_ = hiddenField(answer.body, "request");
    csrf_ = hiddenField(answer.body, "csrf");
    auto cookie = answer.header("Set-Cookie");
    cookie_ = cookie.substr(0, cookie.find(';'));
    return answer;
}

SignInClient::Answer SignInClient::post(const std::vector<std::pair<std::string, std::string>>& fields,
                                        bool csrfField, bool csrfCookie) {
    std::string body = "request=" + encoded(request_);
    if (csrfField) {
        body += "&csrf=" + encoded(csrf_);
    }
    for (const auto& [name, value] : fields) {
        body += "&" + encoded(name) + "=" + encoded(value);
    }
    std::string request =
        "POST /oauth/authorize HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n";
    if (csrfCookie) {
        request += "Cookie: " + cookie_ + "\r\n";
    }
    for (const auto& header : headers) {
        request += header + "\r\n";
    }
    auto answer = exchange(request + "\r\n" + body);
    // A second-factor page carries the same request on.
    if (auto next = hiddenField(answer.body, "request"); !next.empty()) {
        request_ = next;
    }
    return answer;
}

SignInClient::Answer SignInClient::signIn(const std::string& email, const std::string& password) {
    return post({{"email", email}, {"password", password}, {"decision", "approve"}});
}

std::string codeOf(const std::string& location) {
    auto start = location.find("code=");
    if (start == std::string::npos) {
        return "";
    }
    start += 5;
    return location.substr(start, location.find('&', start) - start);
}

}  // namespace halvex::test
