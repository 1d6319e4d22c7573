// Stands in for GNOME Shell's choice of keyboard layout in a session of bare mutter: the shell hands
// mutter the layouts of org.gnome.desktop.input-sources, which mutter alone never reads, and mutter builds
// each keymap through xkb_keymap_new_from_names. Loaded into mutter with LD_PRELOAD, this builds them with
// the layout named by HALVEX_MUTTER_LAYOUT instead.
#include <dlfcn.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

extern "C" __attribute__((visibility("default"))) xkb_keymap* xkb_keymap_new_from_names(
    xkb_context* context, const xkb_rule_names* names, xkb_keymap_compile_flags flags) {
    using Make = xkb_keymap* (*)(xkb_context*, const xkb_rule_names*, xkb_keymap_compile_flags);
    static auto make = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "xkb_keymap_new_from_names"));
    const char* layout = std::getenv("HALVEX_MUTTER_LAYOUT");
    if (!layout || !names) {
        return make(context, names, flags);
    }
    xkb_rule_names chosen = *names;
    chosen.layout = layout;
    chosen.variant = "";
    return make(context, &chosen, flags);
}
