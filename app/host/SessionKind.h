#pragma once

#include <optional>
#include <string_view>

namespace halvex {

// Who a session is for, as the service names it: "legacy" (paired before accounts), "owner" (the account's
// own viewer, which may fit the display and exchange files) or "guest" (an invitation's holder).
enum class SessionKind { legacy, owner, guest };

// The kind the service's name stands for; none for any other name.
std::optional<SessionKind> sessionKindNamed(std::string_view name);
// Who connects with a session of `kind`, in the log's words.
std::string_view sessionKindText(SessionKind kind);

}  // namespace halvex
