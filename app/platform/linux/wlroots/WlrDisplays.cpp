/*
 * Answers which outputs a wlroots compositor has and in which modes they run, and switches modes.
 * Neither class keeps state: each call opens its own connection, reads and closes it. Most mode
 * questions go through look(), which pairs the output with its management head and calls back only
 * when the output exists, so the answer set beforehand stands for a missing one. modeOf() numbers
 * modes from 1 and setMode() turns that number back into an index.
 */
#include <memory>
#include <optional>

#include "app/base/RemoteError.h"
#include "app/platform/linux/wlroots/WlrConnection.h"
#include "app/platform/linux/wlroots/WlrOutputHeads.h"
#include "app/platform/linux/wlroots/WlrServices.h"

namespace halvex {

namespace {

// The outputs of the compositor, read anew on each question since outputs come and go.
class WlrDisplays final : public Displays {
  public:
    // Unlike the other questions, this one lets a RemoteError from the connection reach the
    // caller.
    boost::asio::awaitable<std::vector<ShareableDisplay>> shareable() override {
        std::vector<ShareableDisplay> displays;
        WlrConnection connection;
        for (const auto& output : connection.outputs()) {
            // An output without an area cannot be captured and is left out.
            if (output.frame.width >= 1 && output.frame.height >= 1) {
                displays.push_back({output.name, output.frame});
            }
        }
        co_return displays;
    }

    // Wayland knows no primary output, so the first one listed counts as main. 0 means there is
    // none or the compositor cannot be reached.
    std::uint32_t mainDisplayID() override {
        try {
            WlrConnection connection;
            return connection.outputs().empty() ? 0 : connection.outputs().front().name;
        } catch (const RemoteError&) {
            return 0;
        }
    }
};

// The outputs' modes through wlr-output-management, each question on a connection of its own, since
// outputs and modes come and go. A head without modes (a virtual output) lists its current size alone and
// takes any size as a custom mode.
class WlrDisplayModes final : public DisplayModes {
  public:
    // Empty when the output is gone or the connection fails, since look() then never runs the
    // lambda.
    std::optional<DisplayMode> currentMode(std::uint32_t display) override {
        std::optional<DisplayMode> current;
        look(display, [&](const WlrConnection::Output& output, const WlrOutputHeads::Head* head) {
            if (head && head->current) {
                current = modeOf(output, *head, *head->current);
            } else {
                // Without a head or a known current mode, the size comes from the output itself.
                // Identifier 0 marks a mode that is not listed, as listed ones start at 1, and the
                // refresh rate 0 an unknown one.
                current = DisplayMode{0,
                                      output.frame.width,
                                      output.frame.height,
                                      static_cast<std::uint32_t>(output.pixelWidth),
                                      static_cast<std::uint32_t>(output.pixelHeight),
                                      0,
                                      true};
            }
        });
        return current;
    }

    std::vector<DisplayMode> allModes(std::uint32_t display) override {
        std::vector<DisplayMode> modes;
        look(display, [&](const WlrConnection::Output& output, const WlrOutputHeads::Head* head) {
            for (std::size_t i = 0; head && i < head->modes.size(); ++i) {
                modes.push_back(modeOf(output, *head, i));
            }
        });
        // Covers both a missing head and a head without modes. The list stays empty only if
        // currentMode() finds nothing either.
        if (modes.empty()) {
            if (auto current = currentMode(display)) {
                modes.push_back(*current);
            }
        }
        return modes;
    }

    // False when the output or its head is missing, the size is empty, the compositor refuses or
    // the connection fails.
    bool setMode(std::uint32_t display, const DisplayMode& mode) override {
        bool applied = false;
        try {
            WlrConnection connection;
            const auto* output = connection.output(display);
            if (!output || mode.pixelWidth < 1 || mode.pixelHeight < 1) {
                return false;
            }
            WlrOutputHeads heads(connection);
            const auto* head = heads.head(output->connector);
            if (!head) {
                return false;
            }
            // A listed mode as its identifier names it; any other size as a custom mode, which the
            // compositor may refuse.
            std::optional<std::size_t> index;
            // The modes may have changed since the caller read them, so the identifier counts only
            // if the size still matches. Identifier 3 means modes[2]; if that now has another
            // size, the request goes on as a custom mode.
            if (mode.modeID >= 1 && mode.modeID <= head->modes.size()) {
                const auto& listed = head->modes[mode.modeID - 1];
                if (listed.width == static_cast<int>(mode.pixelWidth) &&
                    listed.height == static_cast<int>(mode.pixelHeight)) {
                    index = mode.modeID - 1;
                }
            }
            // The refresh rate is passed on in mHz: 60.0 becomes 60000.
            applied = heads.switchMode(*head, index, static_cast<int>(mode.pixelWidth),
                                       static_cast<int>(mode.pixelHeight),
                                       static_cast<int>(mode.refreshRate * 1000));
        } catch (const RemoteError&) {
        }
        return applied;
    }

    bool isInMirrorSet(std::uint32_t) override { return false; }
    bool isOnline(std::uint32_t display) override {
        bool online = false;
        look(display, [&](const WlrConnection::Output&, const WlrOutputHeads::Head*) { online = true; });
        return online;
    }
    // Turns the transform into clockwise degrees and drops the flip: 1 gives 360 - 90 = 270, and
    // so does 5. The outer remainder turns the 360 of transform 0 into 0. Without a head the
    // answer is 0.
    int rotation(std::uint32_t display) override {
        int degrees = 0;
        look(display, [&](const WlrConnection::Output&, const WlrOutputHeads::Head* head) {
            // wl_output's transforms turn counter-clockwise in steps of 90°, flipped from 4 on.
            degrees = head ? (360 - (head->transform % 4) * 90) % 360 : 0;
        });
        return degrees;
    }
    // A missing output gives a default Rect.
    Rect bounds(std::uint32_t display) override {
        Rect frame;
        look(display,
             [&](const WlrConnection::Output& output, const WlrOutputHeads::Head*) { frame = output.frame; });
        return frame;
    }

  private:
    // Runs `use` with the output of `display` and its head (null when output management is missing).
    template <typename Use>
    static void look(std::uint32_t display, Use use) {
        // The outer catch makes a failed connection look like a missing output. The inner one
        // keeps an output usable when only its management is unavailable.
        try {
            WlrConnection connection;
            const auto* output = connection.output(display);
            if (!output) {
                return;
            }
            // Declared after the connection and so destroyed before it, which WlrOutputHeads needs
            // because its destructor still flushes the connection.
            std::optional<WlrOutputHeads> heads;
            try {
                heads.emplace(connection);
            } catch (const RemoteError&) {
            }
            // The head is also null when none bears the connector's name. Both arguments die when
            // look() returns, so `use` must copy what it keeps.
            use(*output, heads ? heads->head(output->connector) : nullptr);
        } catch (const RemoteError&) {
        }
    }

    // `index` must be within head.modes; it is not checked. A 3840x2160 mode at scale 2 becomes
    // 1920x1080 with 3840x2160 pixels, and a refresh of 59997 mHz becomes 59.997.
    static DisplayMode modeOf(const WlrConnection::Output& output, const WlrOutputHeads::Head& head,
                              std::size_t index) {
        const auto& mode = head.modes[index];
        return DisplayMode{static_cast<std::uint32_t>(index + 1),
                           static_cast<double>(mode.width) / output.scale,
                           static_cast<double>(mode.height) / output.scale,
                           static_cast<std::uint32_t>(mode.width),
                           static_cast<std::uint32_t>(mode.height),
                           mode.refresh / 1000.0,
                           true};
    }
};

}  // namespace

std::shared_ptr<Displays> makeWlrDisplays() {
    return std::make_shared<WlrDisplays>();
}

std::shared_ptr<DisplayModes> makeWlrDisplayModes() {
    return std::make_shared<WlrDisplayModes>();
}

}  // namespace halvex
