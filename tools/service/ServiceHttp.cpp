#include "tools/service/ServiceHttp.h"

#include <boost/url/parse.hpp>

#include "app/base/Json.h"

namespace halvex::service {

namespace http = boost::beast::http;

Response jsonResponse(unsigned status, const boost::json::object& body) {
    Response response(static_cast<http::status>(status), 11);
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.body() = json::serialize(body);
    return response;
}

Response errorResponse(unsigned status, std::string_view error) {
    return jsonResponse(status, {{"error", error}});
}

Response redirectResponse(const std::string& location) {
    Response response(http::status::found, 11);
    response.set(http::field::location, location);
    response.set(http::field::cache_control, "no-store");
    return response;
}

Response htmlResponse(std::string page) {
    Response response(http::status::ok, 11);
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(page);
    return response;
}

std::string invitationSignal(std::string_view event, const std::string& invite) {
    return json::serialize(boost::json::object{{"event", event}, {"invite", invite}});
}

std::optional<boost::urls::url_view> targetOf(const Request& request) {
    auto parsed = boost::urls::parse_origin_form(request.target());
    if (!parsed) {
        return std::nullopt;
    }
    return *parsed;
}

std::map<std::string, std::string> queryOf(boost::urls::url_view target) {
    std::map<std::string, std::string> items;
    for (auto param : target.params()) {
        items.try_emplace(param.key, param.value);
    }
    return items;
}

std::map<std::string, std::string> formOf(const std::string& body) {
    // The view points into the text, which must outlive it.
    auto text = "/?" + body;
    auto parsed = boost::urls::parse_origin_form(text);
    return parsed ? queryOf(*parsed) : std::map<std::string, std::string>{};
}

std::optional<std::map<std::string, std::string>> stringObjectOf(const std::string& body) {
    try {
        std::map<std::string, std::string> fields;
        auto parsed = json::parse(body);
        for (const auto& [key, value] : json::object(parsed, "the body")) {
            if (!value.is_string()) {
                return std::nullopt;
            }
            fields[std::string(key)] = std::string(value.get_string());
        }
        return fields;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace halvex::service
