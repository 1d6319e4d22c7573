/*
 * Keeps only the newest value of each kind: writers replace it under the lock, and readers get a
 * copy, or nothing before the first write.
 */
#include "app/session/LinkMonitor.h"

namespace halvex {

void LinkMonitor::record(const LinkSample& sample) {
    std::lock_guard guard(lock_);
    latest_ = sample;
}

std::optional<LinkSample> LinkMonitor::latest() const {
    std::lock_guard guard(lock_);
    return latest_;
}

void LinkMonitor::publish(const Use& use) {
    std::lock_guard guard(lock_);
    use_ = use;
}

std::optional<LinkMonitor::Use> LinkMonitor::use() const {
    std::lock_guard guard(lock_);
    return use_;
}

}  // namespace halvex
