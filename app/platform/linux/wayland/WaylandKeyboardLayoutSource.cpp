#include "app/platform/linux/wayland/WaylandKeyboardLayoutSource.h"

#include <cstdlib>

#include "app/platform/linux/keys/XkbKeyLayout.h"
#include "app/platform/linux/keys/XkbKeyboardLayout.h"

namespace halvex {

WaylandKeyboardLayoutSource::WaylandKeyboardLayoutSource(std::shared_ptr<WaylandKeymap> keymap)
    : keymap_(std::move(keymap)) {
    const char* locale = "C";
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       &xkb_context_unref);
    if (auto* table =
            context ? xkb_compose_table_new_from_locale(context.get(), locale, XKB_COMPOSE_COMPILE_NO_FLAGS)
                    : nullptr) {
        compose_.reset(table, &xkb_compose_table_unref);
    }
}

std::shared_ptr<const KeyboardLayout> WaylandKeyboardLayoutSource::currentKeyboardLayout() {
    auto keymap = keymap_->keymap();
    if (!keymap) {
        return nullptr;
    }
    auto layout = keymap_->layout();
    const char* name = xkb_keymap_layout_get_name(keymap.get(), layout);
    return std::make_shared<XkbKeyboardLayout>(
        name ? std::optional<std::string>(name) : std::nullopt,
        std::make_shared<XkbKeyLayout>(keymap.get(), layout, compose_));
}

}  // namespace halvex
