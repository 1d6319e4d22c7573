// The clipboard and display cases on X: a private Xvfb, its CLIPBOARD seen by xclip and painted on by xterm.
#include <cstdio>
#include <memory>

#include "app/platform/linux/x11/X11Desktop.h"
#include "app/platform/linux/x11/XcbClipboard.h"
#include "desktop/DesktopCases.h"
#include "support/XvfbServer.h"

namespace halvex::test {

namespace {

// Another X client's view of the CLIPBOARD selection: xclip reading it, and xclip holding what it copied.
class XclipClipboard final : public Clipboard {
  public:
    std::optional<std::string> string() override {
        std::string output;
        auto* pipe = ::popen("xclip -selection clipboard -o 2>/dev/null", "r");
        if (!pipe) {
            return std::nullopt;
        }
        char buffer[256];
        for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, count);
        }
        return ::pclose(pipe) == 0 ? std::optional(output) : std::nullopt;
    }
    bool setString(std::string_view text) override {
        // xclip keeps the selection while it runs in the foreground.
        owner_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "sh", "-c", "printf %s \"$1\" | xclip -quiet -selection clipboard -i 2>/dev/null", "sh",
            std::string(text)});
        return true;
    }

  private:
    std::unique_ptr<ChildProcess> owner_;
};

}  // namespace

DesktopBackend& desktopBackend() {
    static XvfbServer xvfb(1280, 800);
    // On X the application's clipboard is the server's own, which the desktop hands back.
    static DesktopBackend backend{
        .desktop = std::make_shared<X11Desktop>(),
        .screen = Rect{0, 0, 1280, 800},
        .application = std::make_shared<XcbClipboard>(),
        .client = std::make_shared<XclipClipboard>(),
        .paint = [] {
            return std::make_unique<ChildProcess>(std::vector<std::string>{
                "xterm", "-fn", "fixed", "-geometry", "80x24+100+100", "-bg", "white"});
        }};
    return backend;
}

INSTANTIATE_TEST_SUITE_P(X11, ClipboardTest, ::testing::ValuesIn(clipboardCases()),
                         desktopCaseName<ClipboardCase>);
INSTANTIATE_TEST_SUITE_P(X11, DisplayTest, ::testing::ValuesIn(displayCases()), desktopCaseName<DisplayCase>);

}  // namespace halvex::test
