#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/Rect.h"
#include "app/platform/linux/wayland/RemoteDesktopInput.h"

namespace halvex {

// One remote-desktop session of GNOME's compositor with the screen cast of one monitor (cursor sent as
// stream metadata): no dialog, input through the session's notify calls. The session ends when this is
// destroyed. Notify calls do not wait for an answer and may come from any thread.
class MutterRemoteDesktop final : public RemoteDesktopInput {
  public:
    // Creates and starts the session for the monitor named `connector` and waits for its PipeWire node.
    // Throws RemoteError with the reason when the compositor refuses.
    // `frame` is the monitor's place on the desktop.
    MutterRemoteDesktop(const std::string& connector, Rect frame);
    ~MutterRemoteDesktop();
    MutterRemoteDesktop(const MutterRemoteDesktop&) = delete;
    MutterRemoteDesktop& operator=(const MutterRemoteDesktop&) = delete;

    const std::string& connector() const { return connector_; }
    Rect frame() const { return frame_; }
    // The PipeWire node that carries the monitor's picture.
    std::uint32_t node() const { return node_; }

    void pointerMotion(double x, double y) override;
    void pointerButton(int evdevButton, bool pressed) override;
    void pointerAxisDiscrete(bool horizontal, int steps) override;
    void keyboardKeycode(std::uint32_t evdevCode, bool pressed) override;
    void keyboardKeysym(std::uint32_t keysym, bool pressed) override;

    // Puts `text` on the desktop's clipboard, owned by this session: the compositor asks for it whenever
    // an application pastes, through a signal dispatched by the main context of the thread that made
    // the session (the application's main loop). Whether the compositor took the offer.
    bool offerText(std::string text);
    // The clipboard's text; none when it holds no text or cannot be read.
    std::optional<std::string> readText();

  private:
    void createSessions();
    // Starts the session and waits for the signal that names the cast's PipeWire node.
    std::uint32_t startForNode();
    static void onSelection(GDBusConnection* bus, const char* sender, const char* path, const char* interface,
                            const char* signal, GVariant* parameters, gpointer self);
    void writeSelection(std::uint32_t serial);
    void end();
    void notify(const char* method, GVariant* parameters);

    std::string connector_;
    Rect frame_;
    GDBusConnection* bus_ = nullptr;
    std::string session_;
    std::string stream_;
    std::uint32_t node_ = 0;
    unsigned selectionSignals_ = 0;
    std::mutex lock_;
    // The text this session offers, while it owns the clipboard.
    std::optional<std::string> offered_;
    // An offer is made and mutter has not yet said that this session owns the clipboard: a loss of
    // ownership read meanwhile was sent before the offer.
    bool offering_ = false;
};

}  // namespace halvex
