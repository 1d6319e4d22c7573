// A viewer's microphone reaching the virtual microphone through a real host session: PulseAudio, the
// audio host with the built driver, the host's listener and a TLS viewer.
#include <thread>

#include "app/microphone/MicrophoneBridge.h"
#include "app/microphone/VirtualMicrophone.h"
#include "host/HostFixture.h"
#include "support/ChildProcess.h"
#include "support/PulseServer.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

class MicrophoneSessionTest : public HostFixture {
  protected:
    MicrophoneSessionTest() : audio(makeAudioDevices()) {}

    bool feedPresent() {
        return test::waitUntil([&] { return MicrophoneBridge::findDevice(*audio).has_value(); }, 5s);
    }

    // The last control message other than the capture's `display`.
    std::optional<Control> lastControl() {
        for (auto it = viewer->received().rbegin(); it != viewer->received().rend(); ++it) {
            auto control =
                it->first == Packet::control ? std::optional(Control::decode(it->second)) : std::nullopt;
            if (control && !std::holds_alternative<Control::Display>(control->message)) {
                return control;
            }
        }
        return std::nullopt;
    }

    PulseServer pulse;
    std::shared_ptr<AudioDevices> audio;
    std::unique_ptr<Viewer> viewer;
};

TEST_F(MicrophoneSessionTest, TheViewersMicrophonePlaysIntoTheFeedDevice) {
    ChildProcess audioHost({HALVEX_AUDIO_HOST, "--bundle", HALVEX_DRIVER_BUNDLE});
    ASSERT_TRUE(feedPresent());
    realMicrophone = std::make_shared<VirtualMicrophone>(audio);
    makeHost();
    startListening();
    host->refreshMicrophone();
    EXPECT_TRUE(*host->microphoneAvailable);
    viewer = ownerSession();
    ASSERT_TRUE(runUntil([&] { return lastControl().has_value(); }));
    EXPECT_EQ(lastControl(), Control{Control::MicrophoneAvailable{true}});

    viewer->sendControl(Control{Control::Microphone{true}});
    for (int chunk = 0; chunk < 10; ++chunk) {
        viewer->send(Packet::microphone, Bytes(4096, 0));
    }
    ASSERT_TRUE(runUntil([&] { return *host->microphoneActive; }));
    EXPECT_EQ(lastControl(), Control{Control::MicrophoneAvailable{true}});

    viewer->sendControl(Control{Control::Microphone{false}});
    ASSERT_TRUE(runUntil([&] { return !*host->microphoneActive; }));
}

TEST_F(MicrophoneSessionTest, WithoutTheAudioHostTheViewerHearsTheMicrophoneIsUnavailable) {
    realMicrophone = std::make_shared<VirtualMicrophone>(audio);
    makeHost();
    startListening();
    host->refreshMicrophone();
    EXPECT_FALSE(*host->microphoneAvailable);
    viewer = ownerSession();
    ASSERT_TRUE(runUntil([&] { return lastControl().has_value(); }));
    EXPECT_EQ(lastControl(), Control{Control::MicrophoneAvailable{false}});
    viewer->sendControl(Control{Control::Microphone{true}});
    // Asked for while none is available, the microphone does not start.
    runQuietPeriod(100ms);
    EXPECT_FALSE(*host->microphoneActive);
}

}  // namespace
}  // namespace halvex::test
