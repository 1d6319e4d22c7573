/*
 * Turns the log that wev keeps writing into short event lines such as "press left" or "scroll
 * down", which the intent cases can compare. seen() hands out what was completed since the last
 * call, moving offset_ forward, and keeps the chosen wev objects, the last pointer position and a
 * half-read key press between calls. wev reports positions relative to its own window, so
 * findWindow has to run first to learn origin_; intentBackendSeenByWev does this before it hands
 * out the observer.
 */
#include "WevObserver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "WaylandSessionFiles.h"
#include "input/IntentCases.h"
#include "support/WaitUntil.h"

namespace halvex::test {

namespace {

// The text after `label` up to the next `end`.
std::string field(const std::string& line, const std::string& label, char end = ';') {
    auto at = line.find(label);
    if (at == std::string::npos) {
        return "";
    }
    at += label.size();
    // Without an `end` after the label, the count is huge and substr takes the rest of the line.
    return line.substr(at, line.find(end, at) - at);
}

std::string wevLog() {
    return fileText(sessionFolder() / "wev.log");
}

// Length up to and including the last newline: "ab\ncd" gives 3. wev may be in the middle of a
// line, and the unfinished part is left for a later read.
std::size_t completeLength(const std::string& log) {
    auto end = log.rfind('\n');
    return end == std::string::npos ? 0 : end + 1;
}

}  // namespace

// Starting at the end of the log keeps events from before this observer out of seen().
WevObserver::WevObserver() : offset_(completeLength(wevLog())) {}

std::vector<std::string> WevObserver::seen() {
    auto log = wevLog();
    auto end = completeLength(log);
    if (end <= offset_) {
        return {};
    }
    std::istringstream lines(log.substr(offset_, end - offset_));
    offset_ = end;
    std::vector<std::string> seen;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("[")) {
            auto object = line.substr(1, line.find(':') - 1);
            bool pointer = line.find("wl_pointer]") != std::string::npos;
            bool keyboard = line.find("wl_keyboard]") != std::string::npos;
            // The first object seen of each kind is kept for the observer's life, and lines of the
            // others are skipped, so an event wev logs for several objects is reported once.
            auto& chosen = pointer ? pointerObject_ : keyboardObject_;
            if (pointer || keyboard) {
                if (chosen.empty()) {
                    chosen = object;
                }
                if (object != chosen) {
                    // The sym line that follows a key line has no object of its own; clearing the
                    // flag drops it along with the skipped key.
                    pressed_ = false;
                    continue;
                }
            }
        }
        if (line.find("wl_pointer] enter:") != std::string::npos ||
            line.find("wl_pointer] motion:") != std::string::npos) {
            double x = 0, y = 0;
            std::sscanf(field(line, "x, y: ", '\n').c_str(), "%lf, %lf", &x, &y);
            auto pointer = pointerLine(origin_.x + x, origin_.y + y);
            // An enter followed by a motion at the same place counts as one position.
            if (pointer != lastPointer_) {
                seen.push_back(pointer);
            }
            lastPointer_ = pointer;
        } else if (line.find("wl_pointer] button:") != std::string::npos) {
            bool pressed = line.find("(pressed)") != std::string::npos;
            seen.push_back(std::string(pressed ? "press " : "release ") +
                           (line.find("(left)") != std::string::npos ? "left" : "right"));
        } else if (line.find("wl_pointer]") != std::string::npos &&
                   line.find("discrete: ") != std::string::npos) {
            // wev 1.0 labels the discrete event axis_stop.
            int steps = std::atoi(field(line, "discrete: ", '\n').c_str());
            bool vertical = line.find("(vertical)") != std::string::npos;
            const char* direction = vertical ? (steps > 0 ? "down" : "up") : (steps > 0 ? "right" : "left");
            // One line per wheel step: a vertical -2 gives "scroll up" twice, and 0 gives nothing.
            for (int i = 0; i < std::abs(steps); ++i) {
                seen.push_back(std::string("scroll ") + direction);
            }
        } else if (line.find("wl_keyboard] key:") != std::string::npos) {
            // The keysym comes on a later line, so the press is remembered in a member and
            // survives a log read that ends between the two. Releases report nothing.
            pressed_ = line.find("(pressed)") != std::string::npos;
        } else if (line.find("sym: ") != std::string::npos && pressed_) {
            seen.push_back("key " + field(line, "sym: ", ' '));
            pressed_ = false;
        }
    }
    return seen;
}

std::optional<Rect> WevObserver::findWindow(VirtualInput& input, Point at) {
    // With a zero origin, seen() reports positions relative to the window, which the search below
    // needs.
    origin_ = Point{};
    std::optional<Point> surface;
    // The two moves until the last two positions seen are theirs: then nothing of them is still on its way.
    for (int attempt = 0; attempt < 20 && !surface; ++attempt) {
        input.movePointer(Point{at.x + 1, at.y + 1});
        input.movePointer(at);
        std::vector<std::string> lines;
        waitUntil(
            [&] {
                // seen() gives out each line once, so the pieces are gathered until both positions
                // are there.
                auto more = seen();
                lines.insert(lines.end(), more.begin(), more.end());
                double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
                auto n = lines.size();
                if (n >= 2 && std::sscanf(lines[n - 2].c_str(), "pointer %lf,%lf", &x1, &y1) == 2 &&
                    std::sscanf(lines[n - 1].c_str(), "pointer %lf,%lf", &x2, &y2) == 2 && x1 - x2 == 1 &&
                    y1 - y2 == 1) {
                    surface = Point{x2, y2};
                }
                return surface.has_value();
            },
            std::chrono::milliseconds(500));
    }
    bool found = surface.has_value();
    auto size = configured();
    if (!found || !size) {
        return std::nullopt;
    }
    // If `at` is 640,400 and wev saw 641,371 then 640,370, the window starts at 0,30.
    origin_ = Point{at.x - surface->x, at.y - surface->y};
    // The stored position was relative to the window; restated with the new origin, a repeat of it
    // is still recognised.
    lastPointer_ = pointerLine(at.x, at.y);
    return Rect{origin_.x, origin_.y, size->width, size->height};
}

// Reads the whole log, as the window was configured before the observer started, and keeps the
// last usable size. A configure of 0 leaves the size to the client and is passed over.
std::optional<Rect> WevObserver::configured() const {
    std::optional<Rect> size;
    std::istringstream lines(wevLog());
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("xdg_toplevel] configure:") != std::string::npos) {
            double width = std::atof(field(line, "width: ").c_str());
            double height = std::atof(field(line, "height: ", '\n').c_str());
            if (width > 0 && height > 0) {
                size = Rect{0, 0, width, height};
            }
        }
    }
    return size;
}

IntentBackend intentBackendSeenByWev(InputServices services, bool typesWithoutAKey) {
    // The returned callback shares ownership, which keeps the observer and its place in the log
    // alive after this function returns.
    auto observer = std::make_shared<WevObserver>();
    auto window = observer->findWindow(*services.virtualInput, Point{640, 400});
    return IntentBackend{std::move(services), window.value_or(Rect{}), typesWithoutAKey,
                         [observer] { return observer->seen(); }};
}

}  // namespace halvex::test
