#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "driver/AudioServerPlugIn.h"

namespace halvex {

// A driver bundle loaded as the audio server loads one: dlopen of its library, the factory asked for the
// plug-in type, the driver interface queried, `initialize` called. Throws std::runtime_error saying what
// failed.
class DriverBundle {
  public:
    explicit DriverBundle(const std::filesystem::path& bundle);
    ~DriverBundle();
    DriverBundle(const DriverBundle&) = delete;
    DriverBundle& operator=(const DriverBundle&) = delete;

    static std::filesystem::path libraryPath(const std::filesystem::path& bundle);

    hal::DriverRef driver() const { return driver_; }
    hal::DriverInterface& operator*() const { return **driver_; }
    hal::FactoryFunction factory() const { return factory_; }

    // A text property (such as a device's UID); throws when the driver does not answer it.
    std::string text(hal::AudioObjectID object, hal::AudioObjectPropertySelector selector) const;
    // The streams of a device in one scope.
    std::vector<hal::AudioObjectID> objects(hal::AudioObjectID object,
                                            hal::AudioObjectPropertySelector selector,
                                            hal::AudioObjectPropertyScope scope) const;

  private:
    void* library_ = nullptr;
    hal::FactoryFunction factory_ = nullptr;
    hal::DriverRef driver_ = nullptr;
};

}  // namespace halvex
