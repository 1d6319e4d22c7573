#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/Clipboard.h"
#include "app/platform/linux/wlroots/WlrConnection.h"

struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_device_v1_listener;
struct zwlr_data_control_offer_v1_listener;
struct zwlr_data_control_source_v1_listener;

namespace halvex {

// The seat's clipboard on a wlroots compositor, through wlr-data-control: no window or focus needed. A
// thread of its own handles the compositor's events, so that the text this clipboard holds is served to
// other clients whenever they paste; the calls themselves come from the main thread.
class WlrClipboard : public Clipboard {
  public:
    // Throws RemoteError when the compositor offers no data control.
    WlrClipboard();
    ~WlrClipboard() override;
    WlrClipboard(const WlrClipboard&) = delete;
    WlrClipboard& operator=(const WlrClipboard&) = delete;

    std::optional<std::string> string() override;
    bool setString(std::string_view text) override;

  private:
    void run();
    void dropSource();

    static void onDataOffer(void* self, zwlr_data_control_device_v1* device,
                            zwlr_data_control_offer_v1* offer);
    static void onSelection(void* self, zwlr_data_control_device_v1* device,
                            zwlr_data_control_offer_v1* offer);
    static void onFinished(void* self, zwlr_data_control_device_v1* device);
    static void onPrimarySelection(void* self, zwlr_data_control_device_v1* device,
                                   zwlr_data_control_offer_v1* offer);
    static void onOffer(void* self, zwlr_data_control_offer_v1* offer, const char* mimeType);
    static void onSend(void* self, zwlr_data_control_source_v1* source, const char* mimeType, int fd);
    static void onCancelled(void* self, zwlr_data_control_source_v1* source);
    static const ::zwlr_data_control_device_v1_listener deviceListener;
    static const ::zwlr_data_control_offer_v1_listener offerListener;
    static const ::zwlr_data_control_source_v1_listener sourceListener;

    std::unique_ptr<WlrConnection> connection_;
    zwlr_data_control_device_v1* device_ = nullptr;
    std::mutex mutex_;
    // The MIME types of each offer not yet destroyed, and the one that is the selection now.
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
    zwlr_data_control_offer_v1* selection_ = nullptr;
    // The selection this clipboard set, while it is the selection.
    zwlr_data_control_source_v1* source_ = nullptr;
    std::string text_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace halvex
