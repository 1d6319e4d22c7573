/*
 * Builds the HTML of the sign-in form and of plain notices, and sends both through one wrapper
 * that adds the style and the protective headers. render picks the password step or the code step
 * from the fields of the struct and posts back to /oauth/authorize with the request identifier and
 * CSRF token in hidden inputs. The wrapper inserts the body as it is, so text that comes from
 * outside has to be escaped while the body is put together.
 */
#include "tools/service/SignInPage.h"

#include "tools/service/ServiceHttp.h"
#include "tools/service/ServiceState.h"

namespace halvex::service {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view style =
    "body{font-family:system-ui,sans-serif;background:#f4f5f7;color:#1d2330;margin:0}"
    "main{max-width:24rem;margin:4rem auto;background:#fff;padding:2rem;border-radius:12px;"
    "box-shadow:0 2px 12px rgba(0,0,0,.08)}"
    "h1{font-size:1.4rem;margin:0 0 1rem}label{display:block;margin:1rem 0 .3rem;font-weight:600}"
    "input{box-sizing:border-box;width:100%;padding:.6rem;font-size:1rem;border:1px solid #b8bfcc;"
    "border-radius:6px}"
    ".buttons{display:flex;gap:.6rem;margin-top:1.4rem}button{flex:1;padding:.7rem;font-size:1rem;"
    "border-radius:6px;border:1px solid #2456d6;background:#2456d6;color:#fff}"
    "button.secondary{background:#fff;color:#2456d6}.problem{background:#fdecec;color:#8a1c1c;"
    "padding:.7rem;border-radius:6px}ul{padding-left:1.2rem}";

// Replaces each special character in a single pass, so the ampersands it writes are not escaped
// again: a<b becomes a&lt;b. Both quote characters are covered because the results also go inside
// attribute values.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Compares whole space-separated words, so a scope that merely contains the wanted text does not
// match. For "a offline_access" the first word ends at 1, the next starts at 2 and runs to the
// end, because min turns the npos of the last search into the size. The start then passes the size
// and the loop ends.
bool asks(std::string_view scope, std::string_view wanted) {
    for (std::size_t start = 0; start <= scope.size();) {
        auto end = std::min(scope.find(' ', start), scope.size());
        if (scope.substr(start, end - start) == wanted) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

Response pageOf(unsigned status, const std::string& body) {
    // A fresh nonce lets the page's own style in and nothing else.
    auto nonce = randomToken(16);
    // The nonce here and the one in the policy below have to be the same string, or the browser
    // drops the style.
    auto response = htmlResponse(
        "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
        "<title>Entrar - Halvex Remote</title><style nonce=\"" +
        nonce + "\">" + std::string(style) + "</style></head><body><main>" + body + "</main></body></html>");
    response.result(static_cast<http::status>(status));
    // The application's own scheme stands beside 'self' in form-action because some browsers also
    // check that list against a redirect that answers the form post.
    response.set("Content-Security-Policy",
                 "default-src 'none'; style-src 'nonce-" + nonce +
                     "'; form-action 'self' com.halvexremote.auth:; frame-ancestors 'none'; base-uri 'none'");
    response.set(http::field::x_frame_options, "DENY");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    return response;
}

}  // namespace

// Two pages open in one browser keep separate cookies as long as the first 16 characters of their
// identifiers differ. A shorter identifier is used whole.
std::string SignInPage::cookieName(const std::string& request) {
    return "halvex_sign_in_" + request.substr(0, 16);
}

Response SignInPage::render(unsigned status) const {
    std::string body = "<h1>Entrar no Halvex Remote</h1><p><strong>Halvex Remote</strong> pede para:</p><ul>";
    if (asks(scope, "os.profile.get")) {
        body += "<li>ver seu nome e seu e-mail</li>";
    }
    if (asks(scope, "offline_access")) {
        body += "<li>continuar conectado neste computador sem pedir a senha de novo</li>";
    }
    body += "</ul>";
    // The problem text is escaped like the typed fields, so it may quote input but cannot carry
    // markup of its own.
    if (!problem.empty()) {
        body += "<p class=\"problem\" role=\"alert\">" + escaped(problem) + "</p>";
    }
    body +=
        "<form method=\"post\" action=\"/oauth/authorize\">"
        "<input type=\"hidden\" name=\"request\" value=\"" +
        escaped(request) + "\"><input type=\"hidden\" name=\"csrf\" value=\"" + escaped(csrf) + "\">";
    // Only one step's fields are in the form. The code step does not repeat the e-mail or
    // password, so the server has to remember the accepted account under the request identifier.
    if (code) {
        body +=
            "<label for=\"code\">Código de 6 dígitos do aplicativo autenticador</label>"
            "<input id=\"code\" name=\"code\" inputmode=\"numeric\" pattern=\"[0-9]{6}\" maxlength=\"6\" "
            "autocomplete=\"one-time-code\" required autofocus>";
    } else {
        body +=
            "<label for=\"email\">E-mail</label><input id=\"email\" name=\"email\" type=\"email\" "
            "autocomplete=\"username\" required autofocus value=\"" +
            escaped(email) +
            "\"><label for=\"password\">Senha</label><input id=\"password\" name=\"password\" "
            "type=\"password\" autocomplete=\"current-password\" required>";
    }
    // Both buttons submit the same form and differ only in the value of decision. formnovalidate
    // lets a person refuse with the required fields still empty.
    body += "<div class=\"buttons\"><button type=\"submit\" name=\"decision\" value=\"approve\">" +
            std::string(code ? "Confirmar" : "Entrar") +
            "</button><button type=\"submit\" name=\"decision\" value=\"deny\" class=\"secondary\" "
            "formnovalidate>Recusar</button></div></form>";
    return pageOf(status, body);
}

Response SignInPage::notice(unsigned status, std::string_view text) {
    return pageOf(status, "<h1>Entrar no Halvex Remote</h1><p class=\"problem\" role=\"alert\">" +
                              escaped(text) + "</p>");
}

}  // namespace halvex::service
