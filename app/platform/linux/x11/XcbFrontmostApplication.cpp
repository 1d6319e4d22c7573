#include "app/platform/linux/x11/XcbFrontmostApplication.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace halvex {

namespace {

constexpr std::string_view activeWindowName = "_NET_ACTIVE_WINDOW";
// WM_CLASS is two short strings; more than this is not a class name.
constexpr std::uint32_t maximumClassWords = 256;

using Property = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;

Property property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                  std::uint32_t words) {
    return Property(xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, words), nullptr),
                    &std::free);
}

}  // namespace

XcbFrontmostApplication::XcbFrontmostApplication(std::shared_ptr<XInputConnection> connection)
    : connection_(std::move(connection)) {
    auto* c = connection_->get();
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, activeWindowName.size(), activeWindowName.data()),
                              nullptr),
        &std::free);
    if (atom) {
        activeWindow_ = atom->atom;
    }
}

std::optional<std::string> XcbFrontmostApplication::identifier() {
    auto* c = connection_->get();
    if (activeWindow_ == XCB_NONE) {
        return std::nullopt;
    }
    auto active = property(c, connection_->root(), activeWindow_, XCB_ATOM_WINDOW, 1);
    if (!active || active->format != 32 || xcb_get_property_value_length(active.get()) != 4) {
        return std::nullopt;
    }
    xcb_window_t window = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
    if (window == XCB_NONE) {
        return std::nullopt;
    }
    auto wmClass = property(c, window, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, maximumClassWords);
    if (!wmClass || wmClass->format != 8) {
        return std::nullopt;
    }
    // "instance\0class\0": the class is the second string.
    std::string_view value(static_cast<const char*>(xcb_get_property_value(wmClass.get())),
                           std::size_t(xcb_get_property_value_length(wmClass.get())));
    auto separator = value.find('\0');
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = value.substr(separator + 1);
    std::string className(rest.substr(0, rest.find('\0')));
    if (className.empty()) {
        return std::nullopt;
    }
    std::string lower = className;
    std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (lower == "anydesk") {
        return "com.philandro.anydesk";
    }
    return className;
}

}  // namespace halvex
