/*
 * Switches a display to the mode that best fits a requested aspect and can undo the switch later.
 * A successful change records both the mode before it and the mode set; comparing the latter with
 * the display's current mode tells whether the switch still holds.
 */
#include "app/display/DisplayFit.h"

#include <cmath>

namespace halvex {

namespace {

constexpr double aspectTolerance = 0.01;
constexpr double smallestWidth = 800;
constexpr double smallestHeight = 600;

bool hasAspect(const DisplayMode& mode, double aspect) {
    // The tolerance is relative: for 16:9, 1366 × 768 is off by about 0.0005 and passes, while
    // 1920 × 1200 is off by 0.1 and fails.
    return mode.height > 0 && std::abs(mode.width / mode.height / aspect - 1) <= aspectTolerance;
}

double area(const DisplayMode& mode) {
    return mode.width * mode.height;
}

double pixelArea(const DisplayMode& mode) {
    return double(mode.pixelWidth) * double(mode.pixelHeight);
}

// Whether `later` beats `best` for a baseline refreshing at `refresh`.
bool better(const DisplayMode& later, const DisplayMode& best, double refresh) {
    if (area(later) != area(best)) {
        return area(later) > area(best);
    }
    double laterDistance = std::abs(later.refreshRate - refresh);
    double bestDistance = std::abs(best.refreshRate - refresh);
    if (laterDistance != bestDistance) {
        return laterDistance < bestDistance;
    }
    // A full tie gives false, which keeps the earlier mode in bestMode.
    return pixelArea(later) > pixelArea(best);
}

}  // namespace

DisplayFit::DisplayFit(std::uint32_t displayID, std::shared_ptr<DisplayModes> modes)
    : displayID_(displayID), modes_(std::move(modes)) {}

bool DisplayFit::sameMode(const DisplayMode& a, const DisplayMode& b) {
    return a.modeID == b.modeID && a.width == b.width && a.height == b.height &&
           a.pixelWidth == b.pixelWidth && a.pixelHeight == b.pixelHeight && a.refreshRate == b.refreshRate;
}

std::optional<DisplayMode> DisplayFit::bestMode(const std::vector<DisplayMode>& modes, double aspect,
                                                const DisplayMode& baseline) {
    std::optional<DisplayMode> best;
    for (const auto& mode : modes) {
        bool candidate = mode.usableForDesktop && mode.width >= smallestWidth &&
                         mode.height >= smallestHeight && mode.width <= baseline.width &&
                         mode.height <= baseline.height && hasAspect(mode, aspect);
        if (candidate && (!best || better(mode, *best, baseline.refreshRate))) {
            best = mode;
        }
    }
    return best;
}

void DisplayFit::restore() {
    if (original_ && temporary_) {
        auto current = modes_->currentMode(displayID_);
        // A current mode that cannot be read counts as changed, so nothing is set.
        if (current && sameMode(*current, *temporary_)) {
            modes_->setMode(displayID_, *original_);
        }
    }
    forget();
}

void DisplayFit::forget() {
    original_.reset();
    temporary_.reset();
}

std::optional<bool> DisplayFit::apply(std::optional<double> aspect) {
    if (!aspect) {
        restore();
        return std::nullopt;
    }
    // Rotations of 90 and 270 leave a remainder of 90 and are refused; 0 and 180 pass.
    if (modes_->isInMirrorSet(displayID_) || !modes_->isOnline(displayID_) ||
        modes_->rotation(displayID_) % 180 != 0) {
        restore();
        return false;
    }
    auto current = modes_->currentMode(displayID_);
    if (!current) {
        restore();
        return false;
    }
    if (temporary_ && !sameMode(*current, *temporary_)) {
        // The user or the system changed the mode: theirs is left alone.
        forget();
    }
    // A display that already fits records no switch, so restore has nothing to undo; an earlier
    // switch still in force keeps its record.
    if (hasAspect(*current, *aspect)) {
        return true;
    }
    // The baseline stays the mode before the first switch. After 1920 × 1080 became 1440 × 1080,
    // the next aspect is again sought within 1920 × 1080, so sizes do not shrink from switch to
    // switch.
    DisplayMode baseline = original_ ? *original_ : *current;
    auto candidate = bestMode(modes_->allModes(displayID_), *aspect, baseline);
    if (!candidate || !modes_->setMode(displayID_, *candidate)) {
        return false;
    }
    // Recorded only once setMode has succeeded: a failure leaves an earlier switch's record intact
    // for restore.
    original_ = baseline;
    temporary_ = *candidate;
    return true;
}

}  // namespace halvex
