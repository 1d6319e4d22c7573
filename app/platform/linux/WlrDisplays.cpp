#include <memory>

#include "app/base/RemoteError.h"
#include "app/platform/linux/WlrConnection.h"
#include "app/platform/linux/WlrServices.h"

namespace halvex {

namespace {

// The outputs of the compositor, read anew on each question since outputs come and go.
class WlrDisplays final : public Displays {
  public:
    boost::asio::awaitable<std::vector<ShareableDisplay>> shareable() override {
        std::vector<ShareableDisplay> displays;
        WlrConnection connection;
        for (const auto& output : connection.outputs()) {
            if (output.frame.width >= 1 && output.frame.height >= 1) {
                displays.push_back({output.name, output.frame});
            }
        }
        co_return displays;
    }

    std::uint32_t mainDisplayID() override {
        try {
            WlrConnection connection;
            return connection.outputs().empty() ? 0 : connection.outputs().front().name;
        } catch (const RemoteError&) {
            return 0;
        }
    }
};

// What the outputs say of their current mode; switching modes needs the output-management protocol.
class WlrDisplayModes final : public DisplayModes {
  public:
    std::optional<DisplayMode> currentMode(std::uint32_t display) override {
        auto output = find(display);
        if (!output) {
            return std::nullopt;
        }
        return DisplayMode{0,
                           output->frame.width,
                           output->frame.height,
                           static_cast<std::uint32_t>(output->pixelWidth),
                           static_cast<std::uint32_t>(output->pixelHeight),
                           0,
                           true};
    }
    std::vector<DisplayMode> allModes(std::uint32_t display) override {
        auto mode = currentMode(display);
        return mode ? std::vector<DisplayMode>{*mode} : std::vector<DisplayMode>{};
    }
    bool setMode(std::uint32_t, const DisplayMode&) override { return false; }
    bool isInMirrorSet(std::uint32_t) override { return false; }
    bool isOnline(std::uint32_t display) override { return find(display).has_value(); }
    int rotation(std::uint32_t) override { return 0; }
    Rect bounds(std::uint32_t display) override {
        auto output = find(display);
        return output ? output->frame : Rect{};
    }

  private:
    static std::optional<WlrConnection::Output> find(std::uint32_t display) {
        try {
            WlrConnection connection;
            if (const auto* output = connection.output(display)) {
                auto found = *output;
                found.output = nullptr;
                return found;
            }
        } catch (const RemoteError&) {
        }
        return std::nullopt;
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
