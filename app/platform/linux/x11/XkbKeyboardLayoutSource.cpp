#include "app/platform/linux/x11/XkbKeyboardLayoutSource.h"

#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>

#include "app/platform/linux/keys/XkbKeyLayout.h"
#include "app/platform/linux/keys/XkbKeyboardLayout.h"

namespace halvex {

namespace {

const char* locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            return value;
        }
    }
    return "C";
}

}  // namespace

XkbKeyboardLayoutSource::XkbKeyboardLayoutSource(std::shared_ptr<XInputConnection> connection)
    : connection_(std::move(connection)), context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    if (!context_) {
        return;
    }
    if (auto* table = xkb_compose_table_new_from_locale(context_, locale(), XKB_COMPOSE_COMPILE_NO_FLAGS)) {
        compose_.reset(table, &xkb_compose_table_unref);
    }
    if (xkb_x11_setup_xkb_extension(connection_->get(), XKB_X11_MIN_MAJOR_XKB_VERSION,
                                    XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                    nullptr, nullptr, nullptr, nullptr)) {
        device_ = xkb_x11_get_core_keyboard_device_id(connection_->get());
    }
}

XkbKeyboardLayoutSource::~XkbKeyboardLayoutSource() {
    xkb_context_unref(context_);
}

std::shared_ptr<const KeyboardLayout> XkbKeyboardLayoutSource::currentKeyboardLayout() {
    if (!context_ || device_ < 0) {
        return nullptr;
    }
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_x11_keymap_new_from_device(context_, connection_->get(), device_, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap) {
        return nullptr;
    }
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(
        xkb_x11_state_new_from_device(keymap.get(), connection_->get(), device_), &xkb_state_unref);
    if (!state) {
        return nullptr;
    }
    xkb_layout_index_t layout = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    const char* name = xkb_keymap_layout_get_name(keymap.get(), layout);
    return std::make_shared<XkbKeyboardLayout>(
        name ? std::optional<std::string>(name) : std::nullopt,
        std::make_shared<XkbKeyLayout>(keymap.get(), layout, compose_));
}

}  // namespace halvex
