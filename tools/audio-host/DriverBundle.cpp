/*
 * Loads the driver library and holds it for the object's lifetime, so property queries can go
 * through its function table. The constructor goes from library to factory to driver interface to
 * initialization, each step needing the result of the one before. Once built, `text` and `objects`
 * wrap the driver's raw property calls and turn a refusal into an exception. AudioHost uses them
 * to find its devices.
 */
#include "tools/audio-host/DriverBundle.h"

#include <dlfcn.h>

#include <stdexcept>
#include <vector>

namespace halvex {

DriverBundle::DriverBundle(const std::filesystem::path& bundle) {
    const auto library = libraryPath(bundle);
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, rather than in the
    // middle of an IO cycle.
    library_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        throw std::runtime_error("cannot load " + library.string() + ": " + dlerror());
    }
    factory_ = reinterpret_cast<hal::FactoryFunction>(dlsym(library_, "HalvexRemoteMicrophoneFactory"));
    if (!factory_) {
        // A constructor that throws gets no destructor call, so each failure from here on closes
        // the library itself.
        dlclose(library_);
        throw std::runtime_error(library.string() + " exports no HalvexRemoteMicrophoneFactory");
    }
    void* unknown = factory_(nullptr, &hal::plugInTypeUUID);
    void* driver = nullptr;
    if (!unknown ||
        (**static_cast<hal::DriverRef>(unknown)).queryInterface(unknown, hal::driverInterfaceUUID, &driver) !=
            hal::noError) {
        dlclose(library_);
        throw std::runtime_error(library.string() + " offers no audio-server driver");
    }
    driver_ = static_cast<hal::DriverRef>(driver);
    if ((**driver_).initialize(driver_, nullptr) != hal::noError) {
        (**driver_).release(driver_);
        dlclose(library_);
        throw std::runtime_error("the driver in " + library.string() + " did not initialize");
    }
}

DriverBundle::~DriverBundle() {
    (**driver_).release(driver_);
    // Last, because the code of `release` lives in this library.
    dlclose(library_);
}

std::filesystem::path DriverBundle::libraryPath(const std::filesystem::path& bundle) {
    return bundle / "Contents" / "Linux" / "HalvexRemoteMicrophone.so";
}

std::string DriverBundle::text(hal::AudioObjectID object, hal::AudioObjectPropertySelector selector) const {
    const hal::AudioObjectPropertyAddress address{selector, hal::code::globalScope, 0};
    hal::StringRef value = nullptr;
    std::uint32_t size = 0;
    // The value is a pointer, so the size must be a pointer's, and null is refused before it
    // becomes a std::string.
    if ((**driver_).getPropertyData(driver_, object, 0, &address, 0, nullptr, sizeof(value), &size, &value) !=
            hal::noError ||
        size != sizeof(value) || !value) {
        throw std::runtime_error("the driver gives no text for object " + std::to_string(object));
    }
    return value;
}

std::vector<hal::AudioObjectID> DriverBundle::objects(hal::AudioObjectID object,
                                                      hal::AudioObjectPropertySelector selector,
                                                      hal::AudioObjectPropertyScope scope) const {
    const hal::AudioObjectPropertyAddress address{selector, scope, 0};
    std::uint32_t size = 0;
    if ((**driver_).getPropertyDataSize(driver_, object, 0, &address, 0, nullptr, &size) != hal::noError) {
        throw std::runtime_error("the driver lists nothing for object " + std::to_string(object));
    }
    // Sized by the first call: with 4-byte ids, 8 bytes give two elements.
    std::vector<hal::AudioObjectID> list(size / sizeof(hal::AudioObjectID));
    if ((**driver_).getPropertyData(driver_, object, 0, &address, 0, nullptr, size, &size, list.data()) !=
        hal::noError) {
        throw std::runtime_error("the driver lists nothing for object " + std::to_string(object));
    }
    // The second call may report fewer bytes than the first, and the unused tail would read as
    // object 0. An empty list is a valid result: AudioHost tells its two devices apart by it.
    list.resize(size / sizeof(hal::AudioObjectID));
    return list;
}

}  // namespace halvex
