#include "app/base/Log.h"
#include "app/platform/Workspace.h"

namespace halvex {

namespace {

// The only addresses the host opens are the system privacy panes, which this desktop does not have:
// the request is logged instead.
class LinuxWorkspace final : public Workspace {
  public:
    bool open(std::string_view url) override {
        Log::info(LogCategory::permissions, "Nada a abrir neste sistema: " + std::string(url));
        return false;
    }
};

}  // namespace

std::shared_ptr<Workspace> Workspace::make() {
    return std::make_shared<LinuxWorkspace>();
}

}  // namespace halvex
