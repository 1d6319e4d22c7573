// The intent cases through the desktop portals: the portal's remote-desktop calls, seen by the fake portal
// and read back as a client of a US layout would see them.
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/platform/linux/portal/PortalDesktop.h"
#include "app/platform/linux/x11/X11Desktop.h"
#include "input/IntentCases.h"
#include "wayland/PortalFake.h"

namespace halvex::test {

namespace {

// The monitor that the fake portal hands out.
constexpr Rect monitor{100, 50, 1280, 800};

// The two numbers that end a call's arguments, such as "…, 272, uint32 1)".
bool lastTwo(const std::string& arguments, double& first, double& second) {
    auto end = arguments.rfind(')');
    auto comma = arguments.rfind(',', end);
    auto before = arguments.rfind(',', comma - 1);
    auto number = [&](std::size_t from, std::size_t to, double& value) {
        auto text = arguments.substr(from + 1, to - from - 1);
        if (auto space = text.rfind(' '); space != std::string::npos && space + 1 < text.size()) {
            text = text.substr(space + 1);
        }
        return std::sscanf(text.c_str(), "%lf", &value) == 1;
    };
    return comma != std::string::npos && before != std::string::npos && number(before, comma, first) &&
           number(comma, end, second);
}

// Reads the calls as a client would: keys through a US keymap in the state the pressed keys leave.
class PortalObserver {
  public:
    explicit PortalObserver(PortalFake& fake) : fake_(fake) {
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        keymap_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
        state_ = xkb_state_new(keymap_);
    }
    ~PortalObserver() {
        xkb_state_unref(state_);
        xkb_keymap_unref(keymap_);
        xkb_context_unref(context_);
    }

    std::vector<std::string> seen() {
        auto calls = fake_.calls();
        std::vector<std::string> seen;
        for (; next_ < calls.size(); ++next_) {
            double a = 0, b = 0;
            const auto& call = calls[next_];
            if (!lastTwo(call.arguments, a, b)) {
                continue;
            }
            if (call.method == "NotifyPointerMotionAbsolute") {
                seen.push_back(pointerLine(monitor.x + a, monitor.y + b));
            } else if (call.method == "NotifyPointerButton") {
                seen.push_back(std::string(b != 0 ? "press " : "release ") + (a == 272 ? "left" : "right"));
            } else if (call.method == "NotifyPointerAxisDiscrete") {
                const char* direction = a == 0 ? (b > 0 ? "down" : "up") : (b > 0 ? "right" : "left");
                for (int i = 0; i < std::abs(int(b)); ++i) {
                    seen.push_back(std::string("scroll ") + direction);
                }
            } else if (call.method == "NotifyKeyboardKeycode") {
                auto key = static_cast<xkb_keycode_t>(a) + 8;
                if (b != 0) {
                    seen.push_back("key " + name(xkb_state_key_get_one_sym(state_, key)));
                }
                xkb_state_update_key(state_, key, b != 0 ? XKB_KEY_DOWN : XKB_KEY_UP);
            } else if (call.method == "NotifyKeyboardKeysym" && b != 0) {
                seen.push_back("key " + name(static_cast<xkb_keysym_t>(a)));
            }
        }
        return seen;
    }

  private:
    static std::string name(xkb_keysym_t keysym) {
        char text[64];
        xkb_keysym_get_name(keysym, text, sizeof(text));
        return text;
    }

    PortalFake& fake_;
    std::size_t next_ = 0;
    xkb_context* context_;
    xkb_keymap* keymap_;
    xkb_state* state_;
};

}  // namespace

IntentBackend& intentBackend() {
    static PortalFake fake(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    static PortalDesktop desktop(
        PortalTokenStore{[] { return std::optional<std::string>(); }, [](const std::string&) {}},
        std::make_shared<X11Desktop>());
    static PortalObserver observer(fake);
    static IntentBackend backend{desktop.input(), monitor, true, [] { return observer.seen(); }};
    return backend;
}

INSTANTIATE_TEST_SUITE_P(Portal, IntentTest, ::testing::ValuesIn(intentCases()), intentCaseName);

}  // namespace halvex::test
