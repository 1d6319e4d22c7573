#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/platform/AudioOutputUnit.h"

namespace halvex::test {

// What the fake units of one FakeAudioDevices did, in order ("setCurrentDevice 7", "start", "dispose"...),
// and which step is made to fail.
struct FakeAudioUnitLog {
    std::vector<std::string> calls;
    std::string failingStep;
    RenderFunction render = nullptr;
    void* renderContext = nullptr;
    AudioStreamFormat format;
};

class FakeAudioOutputUnit : public AudioOutputUnit {
  public:
    explicit FakeAudioOutputUnit(std::shared_ptr<FakeAudioUnitLog> log) : log_(std::move(log)) {}
    ~FakeAudioOutputUnit() override;

    bool setCurrentDevice(std::uint32_t device) override;
    bool setStreamFormat(const AudioStreamFormat& format) override;
    bool setRenderCallback(RenderFunction render, void* context) override;
    bool initialize() override;
    bool start() override;
    void stop() override;
    void uninitialize() override;

  private:
    bool step(const std::string& name, const std::string& detail = {});

    std::shared_ptr<FakeAudioUnitLog> log_;
};

}  // namespace halvex::test
