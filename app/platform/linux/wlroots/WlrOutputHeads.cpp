/*
 * Keeps a copy of the compositor's output heads and their modes, fed by wlr-output-management
 * events, and applies mode switches to them. The constructor binds the manager and makes round
 * trips until the first "done", which closes a consistent state and brings its serial. Events name
 * their head or mode by its proxy, and find() leads from there to the entry in heads_.
 * switchMode() sends a configuration built from that state and its serial, then makes round trips
 * until the answer sets outcome_.
 */
#include "app/platform/linux/wlroots/WlrOutputHeads.h"

#include <wlr-output-management-unstable-v1-client.h>

#include <algorithm>

#include "app/base/RemoteError.h"

namespace halvex {

namespace {

WlrOutputHeads* of(void* self) {
    return static_cast<WlrOutputHeads*>(self);
}

}  // namespace

const zwlr_output_manager_v1_listener WlrOutputHeads::managerListener{
    &WlrOutputHeads::onHead, &WlrOutputHeads::onDone, &WlrOutputHeads::onManagerFinished};

// Handlers follow the order of the protocol's events, and the empty ones must stay, as libwayland
// aborts on an event without a handler. Each receives the whole object and looks its entry up,
// since entries come and go; an unknown proxy is ignored.
const zwlr_output_head_v1_listener WlrOutputHeads::headListener{
    [](void* self, zwlr_output_head_v1* head, const char* name) {
        if (auto* found = of(self)->find(head)) {
            found->name = name;
        }
    },
    [](void*, zwlr_output_head_v1*, const char*) {},
    [](void*, zwlr_output_head_v1*, std::int32_t, std::int32_t) {},
    [](void* self, zwlr_output_head_v1* head, zwlr_output_mode_v1* mode) {
        if (auto* found = of(self)->find(head)) {
            Mode added;
            added.mode = mode;
            found->modes.push_back(added);
            // Size and refresh rate arrive as events of the mode itself, so it must be listened to
            // before they are dispatched.
            zwlr_output_mode_v1_add_listener(mode, &modeListener, self);
        }
    },
    [](void* self, zwlr_output_head_v1* head, std::int32_t enabled) {
        if (auto* found = of(self)->find(head)) {
            found->enabled = enabled != 0;
        }
    },
    [](void* self, zwlr_output_head_v1* head, zwlr_output_mode_v1* mode) {
        if (auto* found = of(self)->find(head)) {
            // The current mode is kept as an index into modes, and as nullopt when the proxy is
            // not among them.
            auto at = std::ranges::find(found->modes, mode, &Mode::mode);
            found->current = at == found->modes.end()
                                 ? std::nullopt
                                 : std::optional(static_cast<std::size_t>(at - found->modes.begin()));
        }
    },
    [](void*, zwlr_output_head_v1*, std::int32_t, std::int32_t) {},
    [](void* self, zwlr_output_head_v1* head, std::int32_t transform) {
        if (auto* found = of(self)->find(head)) {
            found->transform = transform;
        }
    },
    [](void*, zwlr_output_head_v1*, wl_fixed_t) {},
    [](void* self, zwlr_output_head_v1* head) {
        // The compositor has withdrawn the head. Its modes' proxies are destroyed with the entry,
        // because nothing would refer to them afterwards.
        auto& heads = of(self)->heads_;
        auto at = std::ranges::find(heads, head, &Head::head);
        if (at != heads.end()) {
            for (auto& mode : at->modes) {
                zwlr_output_mode_v1_destroy(mode.mode);
            }
            heads.erase(at);
        }
        zwlr_output_head_v1_destroy(head);
    },
    [](void*, zwlr_output_head_v1*, const char*) {},
    [](void*, zwlr_output_head_v1*, const char*) {},
    [](void*, zwlr_output_head_v1*, const char*) {}};

const zwlr_output_mode_v1_listener WlrOutputHeads::modeListener{
    [](void* self, zwlr_output_mode_v1* mode, std::int32_t width, std::int32_t height) {
        if (auto* found = of(self)->find(mode)) {
            found->width = width;
            found->height = height;
        }
    },
    [](void* self, zwlr_output_mode_v1* mode, std::int32_t refresh) {
        if (auto* found = of(self)->find(mode)) {
            found->refresh = refresh;
        }
    },
    [](void*, zwlr_output_mode_v1*) {},
    [](void* self, zwlr_output_mode_v1* mode) {
        for (auto& head : of(self)->heads_) {
            auto at = std::ranges::find(head.modes, mode, &Mode::mode);
            if (at != head.modes.end()) {
                auto index = static_cast<std::size_t>(at - head.modes.begin());
                // Keeps current pointing at the same mode once the erased one is gone: with
                // current at 3, removing mode 1 makes it 2, while removing mode 3 itself leaves
                // none.
                head.current = head.current == index ? std::nullopt : head.current;
                if (head.current && *head.current > index) {
                    --*head.current;
                }
                head.modes.erase(at);
            }
        }
        zwlr_output_mode_v1_destroy(mode);
    }};

// Succeeded, failed and cancelled, in this order. A cancelled configuration, one built on an
// outdated serial, counts as a refusal; 0 means no answer yet.
const zwlr_output_configuration_v1_listener WlrOutputHeads::configurationListener{
    [](void* self, zwlr_output_configuration_v1*) { of(self)->outcome_ = 1; },
    [](void* self, zwlr_output_configuration_v1*) { of(self)->outcome_ = -1; },
    [](void* self, zwlr_output_configuration_v1*) { of(self)->outcome_ = -1; }};

// Throws RemoteError when the compositor has not announced the output manager. The connection is
// held by reference and must outlive this object.
WlrOutputHeads::WlrOutputHeads(WlrConnection& connection) : connection_(connection) {
    if (!connection_.outputManagerName()) {
        throw RemoteError::unavailable("O compositor Wayland não deixa mudar as telas.");
    }
    manager_ = static_cast<zwlr_output_manager_v1*>(
        wl_registry_bind(connection_.registry(), connection_.outputManagerName(),
                         &zwlr_output_manager_v1_interface, connection_.outputManagerVersion()));
    zwlr_output_manager_v1_add_listener(manager_, &managerListener, this);
    // Bounded so that a compositor that never sends "done" cannot hold the caller here; whatever
    // heads have arrived by then are kept.
    for (int round = 0; round < 4 && !done_; ++round) {
        connection_.roundtrip();
    }
}

WlrOutputHeads::~WlrOutputHeads() {
    for (auto& head : heads_) {
        for (auto& mode : head.modes) {
            zwlr_output_mode_v1_destroy(mode.mode);
        }
        zwlr_output_head_v1_destroy(head.head);
    }
    // Null when the compositor has already ended the manager, see onManagerFinished().
    if (manager_) {
        zwlr_output_manager_v1_stop(manager_);
        zwlr_output_manager_v1_destroy(manager_);
    }
    // Sends the stop request now, as no later round trip may follow.
    connection_.flush();
}

// An empty name finds nothing, as it would otherwise match a head whose name has not arrived. The
// pointer holds only until an event changes heads_.
const WlrOutputHeads::Head* WlrOutputHeads::head(const std::string& name) const {
    auto at = std::ranges::find(heads_, name, &Head::name);
    return at == heads_.end() || name.empty() ? nullptr : &*at;
}

// A head not reported as enabled still counts when an output bears its name, so that switchMode()
// does not turn that screen off.
bool WlrOutputHeads::shown(const Head& head) const {
    return head.enabled ||
           std::ranges::any_of(connection_.outputs(), [&](const WlrConnection::Output& output) {
               return !head.name.empty() && output.connector == head.name;
           });
}

// Changes the mode of `target` and waits for the verdict; true only if the compositor confirms it.
// `target` is read only before the first round trip, as events may then change heads_.
bool WlrOutputHeads::switchMode(const Head& target, std::optional<std::size_t> index, int width, int height,
                                int refresh) {
    if (!manager_) {
        return false;
    }
    auto* configuration = zwlr_output_manager_v1_create_configuration(manager_, serial_);
    zwlr_output_configuration_v1_add_listener(configuration, &configurationListener, this);
    // The protocol demands that a configuration mention every head, enabled or disabled; leaving
    // one out is an error.
    for (const auto& head : heads_) {
        if (!shown(head)) {
            zwlr_output_configuration_v1_disable_head(configuration, head.head);
            continue;
        }
        // A head's configuration starts from its current state: only the target's mode changes.
        auto* changes = zwlr_output_configuration_v1_enable_head(configuration, head.head);
        if (head.head == target.head) {
            // An index out of range falls back to the custom mode rather than reading past the
            // list.
            if (index && *index < head.modes.size()) {
                zwlr_output_configuration_head_v1_set_mode(changes, head.modes[*index].mode);
            } else {
                zwlr_output_configuration_head_v1_set_custom_mode(changes, width, height, refresh);
            }
        }
    }
    // Reset before applying, or the result of an earlier switch would end the wait at once.
    outcome_ = 0;
    zwlr_output_configuration_v1_apply(configuration);
    try {
        // No answer after 20 round trips leaves outcome_ at 0, which is returned as false.
        for (int round = 0; round < 20 && outcome_ == 0; ++round) {
            connection_.roundtrip();
        }
    } catch (const RemoteError&) {
        outcome_ = -1;
    }
    zwlr_output_configuration_v1_destroy(configuration);
    connection_.flush();
    return outcome_ == 1;
}

// The entry is added before the head's own events can arrive, so its handlers find it.
void WlrOutputHeads::onHead(void* self, zwlr_output_manager_v1*, zwlr_output_head_v1* head) {
    Head added;
    added.head = head;
    of(self)->heads_.push_back(std::move(added));
    zwlr_output_head_v1_add_listener(head, &headListener, self);
}

// Comes again after later changes, so serial_ follows the newest state.
void WlrOutputHeads::onDone(void* self, zwlr_output_manager_v1*, std::uint32_t serial) {
    of(self)->serial_ = serial;
    of(self)->done_ = true;
}

// From here on switchMode() returns false and the destructor leaves the manager alone.
void WlrOutputHeads::onManagerFinished(void* self, zwlr_output_manager_v1* manager) {
    zwlr_output_manager_v1_destroy(manager);
    of(self)->manager_ = nullptr;
}

WlrOutputHeads::Head* WlrOutputHeads::find(zwlr_output_head_v1* head) {
    auto at = std::ranges::find(heads_, head, &Head::head);
    return at == heads_.end() ? nullptr : &*at;
}

// A mode's event does not say which head it belongs to, so the modes of all heads are searched.
WlrOutputHeads::Mode* WlrOutputHeads::find(zwlr_output_mode_v1* mode) {
    for (auto& head : heads_) {
        auto at = std::ranges::find(head.modes, mode, &Mode::mode);
        if (at != head.modes.end()) {
            return &*at;
        }
    }
    return nullptr;
}

}  // namespace halvex
