#pragma once

#include <boost/json/object.hpp>
#include <boost/url/url_view.hpp>

#include <map>
#include <optional>
#include <string>

#include "tools/service/ServiceServer.h"

namespace halvex::service {

// A JSON answer; failures carry the key "error".
Response jsonResponse(unsigned status, const boost::json::object& body);
Response errorResponse(unsigned status, std::string_view error);
Response redirectResponse(const std::string& location);
Response htmlResponse(std::string page);

// The signal about a guest invitation sent to its host.
std::string invitationSignal(std::string_view event, const std::string& invite);

// The request's target, or nothing when it is not an origin-form address.
std::optional<boost::urls::url_view> targetOf(const Request& request);
// The query items of a target or of a form body, the first of each name.
std::map<std::string, std::string> queryOf(boost::urls::url_view target);
std::map<std::string, std::string> formOf(const std::string& body);
// The JSON object of a body of string values, or nothing when it is not one.
std::optional<std::map<std::string, std::string>> stringObjectOf(const std::string& body);

}  // namespace halvex::service
