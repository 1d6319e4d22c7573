#pragma once

#include <utility>

#include "app/host/Host.h"

namespace halvex::test {

// Puts a host into states that a test of what shows them would otherwise reach only through a session, the
// service or a failure: an active session, presence online, a pending invitation, a stale problem.
struct HostStates {
    template <typename T, typename Value>
    static void set(Host::Owned<T>& observable, Value&& value) {
        observable = T(std::forward<Value>(value));
    }
};

}  // namespace halvex::test
