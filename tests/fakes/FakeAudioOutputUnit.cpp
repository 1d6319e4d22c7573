/*
 * Turns each call on an output unit into an entry in a log shared with the test, and fails the one
 * step the test names there.
 */
#include "fakes/FakeAudioOutputUnit.h"

namespace halvex::test {

FakeAudioOutputUnit::~FakeAudioOutputUnit() {
    // The unit shares ownership of the log, so this last entry can still be read once the unit is
    // gone.
    log_->calls.push_back("dispose");
}

bool FakeAudioOutputUnit::step(const std::string& name, const std::string& detail) {
    log_->calls.push_back(detail.empty() ? name : name + " " + detail);
    // Compares the bare name, so "setCurrentDevice" fails for any device number; the failed call
    // is already logged.
    return log_->failingStep != name;
}

bool FakeAudioOutputUnit::setCurrentDevice(std::uint32_t device) {
    return step("setCurrentDevice", std::to_string(device));
}

bool FakeAudioOutputUnit::setStreamFormat(const AudioStreamFormat& format) {
    log_->format = format;
    return step("setStreamFormat");
}

bool FakeAudioOutputUnit::setRenderCallback(RenderFunction render, void* context) {
    log_->render = render;
    log_->renderContext = context;
    return step("setRenderCallback");
}

bool FakeAudioOutputUnit::initialize() {
    return step("initialize");
}

bool FakeAudioOutputUnit::start() {
    return step("start");
}

void FakeAudioOutputUnit::stop() {
    step("stop");
}

void FakeAudioOutputUnit::uninitialize() {
    step("uninitialize");
}

}  // namespace halvex::test
