/*
 * Reads the files a Wayland test session leaves behind and turns them into values a test can
 * compare. Pictures become grey samples, which both psnr overloads score through psnrOf after
 * bringing them to the same range. Keyboard logs go through two stages: pressedKeysyms reduces a
 * wev log to keysym names, and composedText feeds those names to xkbcommon's compose machine to
 * get the text a client would show.
 */
#include "WaylandSessionFiles.h"

#include <xkbcommon/xkbcommon-compose.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "app/platform/linux/gnome/MutterRemoteDesktop.h"

namespace halvex::test {

namespace fs = std::filesystem;

// An unset variable comes back as null, from which a path must not be built, hence the test.
fs::path sessionFolder() {
    const char* folder = std::getenv("HALVEX_WL_DIR");
    return folder ? fs::path(folder) : fs::path();
}

// A file that cannot be opened reads as empty text, so callers can poll a log before it exists.
std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> referenceLuma(const fs::path& file) {
    // The session has to outlive the command below, which reads the picture from this session's
    // node.
    MutterRemoteDesktop session("Meta-0", Rect{0, 0, 1280, 800});
    std::string command =
        "gst-launch-1.0 -q pipewiresrc path=" + std::to_string(session.node()) +
        " num-buffers=1 ! videoconvert ! video/x-raw,format=GRAY8 ! filesink location=" + file.string();
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    auto text = fileText(file);
    return {text.begin(), text.end()};
}

namespace {

// `full(i)` gives sample i of the picture on the 0 to 255 scale of `reference`, so one loop serves
// both sample formats.
template <typename Full>
double psnrOf(const std::vector<std::uint8_t>& reference, std::size_t size, Full full) {
    if (reference.empty() || size != reference.size()) {
        return 0;
    }
    double squared = 0;
    for (std::size_t i = 0; i < size; ++i) {
        double difference = full(i) - reference[i];
        squared += difference * difference;
    }
    double mean = squared / static_cast<double>(size);
    // Equal pictures would divide by zero and get 99 instead. A constant difference of 5 has a
    // mean square of 25, which gives 10 * log10(65025 / 25), about 34 dB.
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

}  // namespace

double psnr(const std::vector<std::uint8_t>& reference, const std::vector<std::uint8_t>& grey) {
    return psnrOf(reference, grey.size(), [&](std::size_t i) { return double(grey[i]); });
}

// Video-range luma runs from 16 to 235: 16 maps to 0 and 235 to 219 * 255 / 219 = 255. Values
// outside that range are not clamped.
double psnr(const std::vector<std::uint8_t>& reference, const PixelBuffer& frame) {
    return psnrOf(reference, frame.luma.size(),
                  [&](std::size_t i) { return (frame.luma[i] - 16.0) * 255.0 / 219.0; });
}

std::string pressedKeysyms(const std::string& log) {
    // wev lists each event once for every keyboard object it holds: events are told apart by serial.
    std::string keysyms;
    std::string lastSerial;
    std::istringstream lines(log);
    std::string line;
    std::string serial;
    while (std::getline(lines, line)) {
        if (line.find("wl_keyboard] key:") != std::string::npos) {
            auto at = line.find("serial: ");
            // A release leaves the serial empty, which makes the sym line after it be skipped.
            serial = line.find("state: 1 (pressed)") != std::string::npos && at != std::string::npos
                         ? line.substr(at, line.find(';', at) - at)
                         : "";
        } else if (auto sym = line.find("sym: "); sym != std::string::npos && !serial.empty()) {
            auto name = line.substr(sym + 5, line.find(' ', sym + 5) - sym - 5);
            // The name test also drops ISO_Level3_Shift. The serial is recorded even for a dropped
            // name, so its repeats are recognised too.
            if (serial != lastSerial && name.find("Shift") == std::string::npos) {
                keysyms += (keysyms.empty() ? "" : " ") + name;
            }
            lastSerial = serial;
            serial.clear();
        }
    }
    return keysyms;
}

std::string composedText(const std::string& keysyms) {
    const char* locale = std::getenv("LANG");
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       &xkb_context_unref);
    std::unique_ptr<xkb_compose_table, decltype(&xkb_compose_table_unref)> table(
        context ? xkb_compose_table_new_from_locale(context.get(), locale ? locale : "C",
                                                    XKB_COMPOSE_COMPILE_NO_FLAGS)
                : nullptr,
        &xkb_compose_table_unref);
    if (!table) {
        return {};
    }
    std::unique_ptr<xkb_compose_state, decltype(&xkb_compose_state_unref)> state(
        xkb_compose_state_new(table.get(), XKB_COMPOSE_STATE_NO_FLAGS), &xkb_compose_state_unref);
    std::string text;
    std::istringstream names(keysyms);
    std::string name;
    char utf8[64];
    while (names >> name) {
        xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
        xkb_compose_state_feed(state.get(), keysym);
        // A dead key leaves the state composing and adds nothing yet: dead_tilde then a adds a
        // single ã. A sequence the table does not know is cancelled and adds nothing either.
        switch (xkb_compose_state_get_status(state.get())) {
            case XKB_COMPOSE_COMPOSED:
                xkb_compose_state_get_utf8(state.get(), utf8, sizeof(utf8));
                text += utf8;
                xkb_compose_state_reset(state.get());
                break;
            case XKB_COMPOSE_NOTHING:
                // Keysyms without a character, such as Left, give 0 here and add no text.
                if (xkb_keysym_to_utf8(keysym, utf8, sizeof(utf8)) > 0) {
                    text += utf8;
                }
                break;
            default:
                break;
        }
    }
    return text;
}

}  // namespace halvex::test
