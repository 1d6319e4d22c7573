// The intent cases on GNOME: mutter's remote-desktop session, seen by wev, whose window bare mutter places
// in the middle of the monitor: the cases play on that window.
#include "WevObserver.h"
#include "app/platform/linux/gnome/GnomeDesktop.h"

namespace halvex::test {

IntentBackend& intentBackend() {
    static GnomeDesktop desktop;
    // Mutter types only what a key of its layout carries.
    static IntentBackend backend = intentBackendSeenByWev(desktop.input(), false);
    return backend;
}

INSTANTIATE_TEST_SUITE_P(Gnome, IntentTest, ::testing::ValuesIn(intentCases()), intentCaseName);

}  // namespace halvex::test
