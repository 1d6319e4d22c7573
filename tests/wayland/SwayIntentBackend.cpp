// The intent cases on sway: the wlroots virtual pointer and keyboard, seen by wev over the whole output.
#include "WevObserver.h"
#include "app/platform/linux/wlroots/WlrootsDesktop.h"

namespace halvex::test {

IntentBackend& intentBackend() {
    static IntentBackend backend = intentBackendSeenByWev(WlrootsDesktop().input(), true);
    return backend;
}

INSTANTIATE_TEST_SUITE_P(Sway, IntentTest, ::testing::ValuesIn(intentCases()), intentCaseName);

}  // namespace halvex::test
