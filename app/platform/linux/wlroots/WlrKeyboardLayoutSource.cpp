/*
 * Builds a description of the layout that the virtual keyboard currently types with. The compose
 * table is loaded once, in the constructor, and shared by the layouts handed out later.
 */
#include "app/platform/linux/wlroots/WlrKeyboardLayoutSource.h"

#include <cstdlib>

#include "app/platform/linux/keys/XkbKeyLayout.h"
#include "app/platform/linux/keys/XkbKeyboardLayout.h"

namespace halvex {

namespace {

// Follows the usual precedence of locale variables. An empty one counts as unset, so an empty
// LC_ALL lets LC_CTYPE or LANG decide.
const char* composeLocale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            return value;
        }
    }
    return "C";
}

}  // namespace

WlrKeyboardLayoutSource::WlrKeyboardLayoutSource(std::shared_ptr<WlrVirtualKeyboard> keyboard)
    : keyboard_(std::move(keyboard)) {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       &xkb_context_unref);
    // Without a context or a table for the locale, compose_ stays null and layouts are built
    // without one.
    if (!context) {
        return;
    }
    if (auto* table =
            xkb_compose_table_new_from_locale(context.get(), composeLocale(), XKB_COMPOSE_COMPILE_NO_FLAGS)) {
        compose_.reset(table, &xkb_compose_table_unref);
    }
}

// Reads keymap and layout anew on each call, so a later change shows. A layout without a name
// gives nullopt.
std::shared_ptr<const KeyboardLayout> WlrKeyboardLayoutSource::currentKeyboardLayout() {
    xkb_keymap* keymap = keyboard_->keymap();
    xkb_layout_index_t layout = keyboard_->layout();
    const char* name = xkb_keymap_layout_get_name(keymap, layout);
    return std::make_shared<XkbKeyboardLayout>(name ? std::optional<std::string>(name) : std::nullopt,
                                               std::make_shared<XkbKeyLayout>(keymap, layout, compose_));
}

}  // namespace halvex
