/*
 * Types on a wlroots compositor through its virtual keyboard protocol, in two ways. Single keys go
 * out under the seat's own keymap, while an xkb state follows them and yields the modifiers to
 * report. Text goes out under throwaway keymaps that give each character its own key, so it needs
 * no match in the user's layout. Both ways share one keyboard object, so typing text ends by
 * putting back the stored keymap text and the modifiers that the xkb state still holds.
 */
#include "app/platform/linux/wlroots/WlrVirtualKeyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <virtual-keyboard-unstable-v1-client.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "app/base/RemoteError.h"

namespace halvex {

namespace {

// An XKB key code is the evdev code plus 8: evdev 30 is key code 38.
constexpr std::uint32_t keyCodeOffset = 8;
// Evdev codes 1 to 247 make X key codes 9 to 255.
constexpr std::size_t keysPerKeymap = 247;

// The cast keeps the low 32 bits, so the value wraps after about 49.7 days.
std::uint32_t milliseconds() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

RemoteError keyboardUnavailable() {
    return RemoteError::unavailable("O compositor Wayland não aceita um teclado virtual.");
}

}  // namespace

std::string textKeymap(std::u32string_view keysyms) {
    std::string codes;
    std::string symbols;
    for (std::size_t i = 0; i < keysyms.size() && i < keysPerKeymap; ++i) {
        char name[64];
        // A keysym without a name still takes its key, so the numbering stays in step with the
        // codes that `type` presses.
        if (xkb_keysym_get_name(keysyms[i], name, sizeof name) < 0) {
            std::strcpy(name, "NoSymbol");
        }
        auto key = "<K" + std::to_string(i + 1) + ">";
        // The first keysym gets key <K1> with key code 9, which is evdev code 1; the 247th gets
        // 255, the maximum declared below.
        codes += "    " + key + " = " + std::to_string(i + 1 + keyCodeOffset) + ";\n";
        // The same keysym on both levels, so a held Shift changes nothing.
        symbols += "    key " + key + " { [ " + name + ", " + name + " ] };\n";
    }
    return "xkb_keymap {\n"
           "xkb_keycodes \"halvex\" {\n    minimum = 8;\n    maximum = 255;\n" +
           codes +
           "};\n"
           "xkb_types \"halvex\" { include \"complete\" };\n"
           "xkb_compat \"halvex\" { include \"complete\" };\n"
           "xkb_symbols \"halvex\" {\n" +
           symbols + "};\n};\n";
}

WlrVirtualKeyboard::WlrVirtualKeyboard(std::shared_ptr<WlrConnection> connection)
    : connection_(std::move(connection)), context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    // The destructor does not run when a constructor throws, so each failure path here releases
    // what was made so far. The xkbcommon unref functions accept null.
    if (!connection_->keyboards() || !connection_->seat() || !context_) {
        xkb_context_unref(context_);
        throw keyboardUnavailable();
    }
    const std::string& seatKeymap = connection_->seatKeymap();
    keymap_ = seatKeymap.empty()
                  ? xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)
                  : xkb_keymap_new_from_string(context_, seatKeymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                               XKB_KEYMAP_COMPILE_NO_FLAGS);
    // The text is written out from the compiled keymap, so the compositor gets the same keymap
    // that `state_` works with, whichever source it came from.
    char* text = keymap_ ? xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    state_ = keymap_ ? xkb_state_new(keymap_) : nullptr;
    if (!text || !state_) {
        std::free(text);
        xkb_state_unref(state_);
        xkb_keymap_unref(keymap_);
        xkb_context_unref(context_);
        throw keyboardUnavailable();
    }
    keymapText_ = text;
    std::free(text);
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(connection_->keyboards(),
                                                                        connection_->seat());
    upload(keymapText_);
    connection_->flush();
}

WlrVirtualKeyboard::~WlrVirtualKeyboard() {
    // No modifier of this keyboard stays in effect after it goes.
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    connection_->flush();
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

void WlrVirtualKeyboard::upload(const std::string& text) {
    // The compositor maps the keymap with its terminating zero.
    std::size_t size = text.size() + 1;
    // An anonymous memory file carries the keymap, since the protocol passes it as a file
    // descriptor.
    int fd = memfd_create("halvex-keymap", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw keyboardUnavailable();
    }
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        throw keyboardUnavailable();
    }
    std::memcpy(mapped, text.c_str(), size);
    munmap(mapped, size);
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
    // libwayland duplicates the descriptor when it queues the request, so this copy can be closed
    // before the flush.
    close(fd);
}

void WlrVirtualKeyboard::sendModifiers() {
    zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
}

void WlrVirtualKeyboard::key(std::uint32_t evdevCode, bool down) {
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), evdevCode,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The update returns the state components that changed: a letter key normally gives 0 and
    // sends nothing more, while Shift going down or up makes the new modifiers follow the key
    // event.
    if (xkb_state_update_key(state_, evdevCode + keyCodeOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP) != 0) {
        sendModifiers();
    }
    connection_->flush();
}

void WlrVirtualKeyboard::type(std::u32string_view text) {
    std::u32string keysyms;
    for (char32_t scalar : text) {
        xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(scalar));
        // Characters without a keysym are left out here, so they use up no key in a batch.
        if (keysym != XKB_KEY_NoSymbol) {
            keysyms.push_back(keysym);
        }
    }
    // Text longer than one keymap is split: 300 keysyms go out as batches of 247 and 53, each
    // under its own keymap. A repeated character simply gets another key.
    for (std::size_t start = 0; start < keysyms.size(); start += keysPerKeymap) {
        auto batch = std::u32string_view(keysyms).substr(start, keysPerKeymap);
        upload(textKeymap(batch));
        // A Control held through `key` would turn the characters into shortcuts, so the modifiers
        // are cleared for the batch. `state_` is left alone and still knows what is held.
        zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            auto code = static_cast<std::uint32_t>(k + 1);
            zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
            zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
        }
    }
    // Later `key` calls count on the seat's keymap, so it returns before the held modifiers are
    // sent again. Without keysyms nothing was replaced.
    if (!keysyms.empty()) {
        upload(keymapText_);
        sendModifiers();
    }
    connection_->flush();
}

}  // namespace halvex
