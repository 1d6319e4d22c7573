// The virtual microphone driver: a microphone device (2) and a feed device (5) on one clock, looping every
// frame played into the feed out of the microphone 2048 frames later. All state is fixed, process-wide
// storage; the IO path takes no lock and touches each frame with one 64-bit atomic access.

#include <time.h>

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <span>

#include "driver/AudioServerPlugIn.h"

namespace {

using namespace hal;

// The numbers must stay contiguous from 1 to 5: property() accepts an object by comparing it with
// the first and last of them, and ownerOf() uses it as an array index. A new object needs changes
// in both, and in classOf().
constexpr AudioObjectID plugInObject = 1;
constexpr AudioObjectID microphoneDevice = 2;
constexpr AudioObjectID microphoneStream = 3;
constexpr AudioObjectID feedStream = 4;
constexpr AudioObjectID feedDevice = 5;

// Must be a power of two. The mask then replaces a modulo, and since 65536 divides 2^32, slots
// stay consecutive when the 32-bit sample counter wraps. At 48000 frames per second the ring holds
// about 1.37 seconds.
constexpr std::uint32_t ringSlots = 65536;
constexpr std::uint32_t slotMask = ringSlots - 1;
// The distance in frames between the clock points zeroTime() reports, about 341 ms.
constexpr std::uint32_t zeroTimeStampPeriod = 16384;
// The microphone reads this many frames behind its own position, about 42.7 ms, which gives the
// feed time to write them first. It must stay well below ringSlots, or the frames would be
// overwritten before they are read. The same value is reported as the microphone's latency.
constexpr std::uint32_t loopLatency = 2048;
constexpr double sampleRate = 48000.0;
// 10^9 / 48000; it has to change together with sampleRate.
constexpr double nanosecondsPerFrame = 20833.333333333332;

constexpr StringRef microphoneName = "Halvex Remote Microphone";
constexpr StringRef feedName = "Halvex Remote Microphone Feed";
constexpr StringRef manufacturerName = "Halvex Remote";
constexpr StringRef elementName = "Mono";
// The UIDs are compared byte for byte when the server translates a UID into a device number.
constexpr StringRef microphoneUID = "com.halvexremote.microphone.device";
constexpr StringRef feedUID = "com.halvexremote.microphone.feed";
constexpr StringRef modelUID = "com.halvexremote.microphone.model";
constexpr StringRef bundleIdentifier = "com.halvexremote.microphone";
constexpr StringRef emptyText = "";
constexpr std::uint32_t clockDomain = fourCC("HVmc");
constexpr std::uint32_t monoLayoutTag = 0x00640001;

// 48000 Hz linear PCM with one channel of 32 bits: 4 bytes per frame and one frame per packet.
// perform() treats its buffer as float on the strength of this format.
constexpr AudioStreamBasicDescription streamFormat{sampleRate, code::linearPCM, 9, 4, 1, 4, 1, 32, 0};
// Minimum and maximum are equal, so no other rate is on offer.
constexpr AudioValueRange sampleRates{sampleRate, sampleRate};

// Declared ahead so that the table can be filled in before the functions are defined.
HRESULT query(void* self, REFIID uuid, void** out);
ULONG addRef(void* self);
ULONG release(void* self);
OSStatus initialize(DriverRef driver, HostRef host);
OSStatus createDevice(DriverRef driver, const void* description, const ClientInfo* client,
                      AudioObjectID* device);
OSStatus destroyDevice(DriverRef driver, AudioObjectID device);
OSStatus clientChange(DriverRef driver, AudioObjectID device, const ClientInfo* client);
OSStatus configurationChange(DriverRef driver, AudioObjectID device, std::uint64_t action, void* info);
Boolean hasProperty(DriverRef driver, AudioObjectID object, pid_t client,
                    const AudioObjectPropertyAddress* address);
OSStatus isSettable(DriverRef driver, AudioObjectID object, pid_t client,
                    const AudioObjectPropertyAddress* address, Boolean* settable);
OSStatus getSize(DriverRef driver, AudioObjectID object, pid_t client,
                 const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                 const void* qualifier, std::uint32_t* size);
OSStatus getData(DriverRef driver, AudioObjectID object, pid_t client,
                 const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                 const void* qualifier, std::uint32_t capacity, std::uint32_t* size, void* data);
OSStatus setData(DriverRef driver, AudioObjectID object, pid_t client,
                 const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                 const void* qualifier, std::uint32_t size, const void* data);
OSStatus startIO(DriverRef driver, AudioObjectID device, std::uint32_t client);
OSStatus stopIO(DriverRef driver, AudioObjectID device, std::uint32_t client);
OSStatus zeroTime(DriverRef driver, AudioObjectID device, std::uint32_t client, double* sampleTime,
                  std::uint64_t* hostTime, std::uint64_t* seed);
OSStatus willDo(DriverRef driver, AudioObjectID device, std::uint32_t client, std::uint32_t operation,
                Boolean* will, Boolean* inPlace);
OSStatus cycleBoundary(DriverRef driver, AudioObjectID device, std::uint32_t client, std::uint32_t operation,
                       std::uint32_t frames, const IOCycleInfo* cycle);
OSStatus perform(DriverRef driver, AudioObjectID device, AudioObjectID stream, std::uint32_t client,
                 std::uint32_t operation, std::uint32_t frames, const IOCycleInfo* cycle, void* main,
                 void* secondary);

// Serialises startIO and stopIO, so that checking for the first client, clearing the ring and
// counting happen as one step. The IO functions do not take it.
std::mutex stateMutex;
// The initialiser is positional and must follow the slot order of DriverInterface. Three functions
// fill two slots each: clientChange for adding and removing a client, configurationChange for
// performing and aborting a change, and cycleBoundary for the beginning and end of an operation.
// Swapping two entries of the same signature would compile without complaint.
DriverInterface interface {
    nullptr, query, addRef, release, initialize, createDevice, destroyDevice, clientChange, clientChange,
        configurationChange, configurationChange, hasProperty, isSettable, getSize, getData, setData, startIO,
        stopIO, zeroTime, willDo, cycleBoundary, perform, cycleBoundary
};
// The extra level a DriverRef needs: the factory hands out the address of this pointer.
DriverInterface* driver = &interface;
std::atomic<std::uint32_t> references{1};
// Holds 1.0 only until initialize() stores the real value; zeroTime() depends on it.
std::atomic<double> hostTicksPerFrame{1.0};
// Grows each time IO starts from idle, which tells the server that earlier time stamps belong to
// another timeline.
std::atomic<std::uint64_t> clockSeed{1};
// Changed under stateMutex; read without it by the running-state property.
std::atomic<std::uint32_t> microphoneClients{0};
std::atomic<std::uint32_t> feedClients{0};
// Slot t & slotMask holds (t + 1) mod 2^32 in the high half and the sample's bits in the low half.
std::array<std::atomic<std::uint64_t>, ringSlots> ring{};
// Host time of frame 0, set when the first client of either device starts.
std::atomic<std::uint64_t> startTime{0};

// The host clock: monotonic nanoseconds, so its timebase is 1/1.
std::uint64_t hostTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

bool isDevice(AudioObjectID object) {
    return object == microphoneDevice || object == feedDevice;
}

// Treats whatever is not the microphone as the feed, so callers check isDevice() first.
std::atomic<std::uint32_t>& clients(AudioObjectID device) {
    return device == microphoneDevice ? microphoneClients : feedClients;
}

// One property request: the caller's buffer (null for a size query), its capacity, and the size produced.
struct Result {
    void* data;
    std::uint32_t capacity;
    std::uint32_t size;
};

// The single place where property values leave the driver. With a null buffer it only records the
// size, which is how size queries work. A buffer that is too small gets an error and no partial
// copy, and size then stays as it was; a larger one is accepted, and size tells how much was
// filled.
OSStatus answerBytes(Result& result, const void* value, std::uint32_t size) {
    if (result.data) {
        if (result.capacity < size) {
            return badPropertySizeError;
        }
        std::memcpy(result.data, value, size);
    }
    result.size = size;
    return noError;
}

// Copies the object representation of value, so the type T decides the size reported. For a
// StringRef that is the 8-byte pointer and not the text, which works because the strings are
// constants that live as long as the driver is loaded. Callers name T where a literal would
// otherwise be a plain int.
template <typename T>
OSStatus answer(Result& result, const T& value) {
    return answerBytes(result, &value, sizeof(T));
}

// An empty list is a success of size 0, not an error.
OSStatus answerObjects(Result& result, std::span<const AudioObjectID> objects) {
    return answerBytes(result, objects.data(), std::uint32_t(objects.size_bytes()));
}

OSStatus answerFlag(Result& result, bool flag) {
    return answer<std::uint32_t>(result, flag ? 1 : 0);
}

// The default covers both streams; it relies on property() having refused numbers outside the
// known range.
std::uint32_t classOf(AudioObjectID object) {
    switch (object) {
        case plugInObject:
            return code::plugInClass;
        case microphoneDevice:
        case feedDevice:
            return code::deviceClass;
        default:
            return code::streamClass;
    }
}

// Indexed by object number: the stream 4 belongs to device 5, and both devices belong to the
// plug-in. The plug-in itself has owner 0, meaning none; entry 0 is only filler.
AudioObjectID ownerOf(AudioObjectID object) {
    constexpr AudioObjectID owners[] = {0, 0, plugInObject, microphoneDevice, feedDevice, plugInObject};
    return owners[object];
}

OSStatus plugInProperty(const AudioObjectPropertyAddress& address, std::uint32_t qualifierSize,
                        const void* qualifier, Result& result) {
    constexpr AudioObjectID devices[] = {microphoneDevice, feedDevice};
    switch (address.selector) {
        case code::boxList:
        case code::clockDeviceList:
            return answerObjects(result, {});
        case code::deviceList:
        case code::ownedObjects:
            return answerObjects(result, devices);
        case code::bundleID:
            return answer(result, bundleIdentifier);
        case code::resourceBundle:
            return answer(result, emptyText);
        case code::translateUIDToBox:
        case code::translateUIDToClockDevice:
        case code::translateUIDToDevice: {
            // The qualifier is demanded only when data is wanted. hasProperty() and isSettable()
            // ask without one, and would otherwise report these selectors as missing.
            if (result.data && (qualifierSize != sizeof(StringRef) || !qualifier)) {
                return badPropertySizeError;
            }
            // A UID that matches nothing is answered with object 0 and success. Boxes and clock
            // devices get 0 as well, since the driver has none.
            AudioObjectID found = 0;
            if (result.data && address.selector == code::translateUIDToDevice) {
                StringRef uid = nullptr;
                // The qualifier points to a string reference, not to the characters, so the
                // pointer is copied out first; memcpy makes no demand on its alignment.
                std::memcpy(&uid, qualifier, sizeof(uid));
                if (uid && std::strcmp(uid, microphoneUID) == 0) {
                    found = microphoneDevice;
                } else if (uid && std::strcmp(uid, feedUID) == 0) {
                    found = feedDevice;
                }
            }
            return answer(result, found);
        }
        default:
            return unknownPropertyError;
    }
}

OSStatus deviceProperty(AudioObjectID device, const AudioObjectPropertyAddress& address, Result& result) {
    const bool microphone = device == microphoneDevice;
    // The microphone has its stream on the input side and the feed on the output side.
    const std::uint32_t ownScope = microphone ? code::inputScope : code::outputScope;
    const AudioObjectID stream[] = {microphone ? microphoneStream : feedStream};
    switch (address.selector) {
        case code::relatedDevices:
            return answerObjects(result, std::span<const AudioObjectID>(&device, 1));
        case code::clockDomain:
            return answer(result, clockDomain);
        case code::clockAlgorithm:
            return answer(result, code::rawClock);
        case code::clockIsStable:
        case code::isAlive:
            return answerFlag(result, true);
        case code::isRunning:
            // Reads the count without the mutex: the answer is a snapshot and may be out of date
            // as soon as it is given.
            return answerFlag(result, clients(device).load(std::memory_order_relaxed) != 0);
        case code::isHidden:
        case code::safetyOffset:
        case code::canBeDefaultSystemDevice:
            return answer<std::uint32_t>(result, 0);
        case code::latency:
            // Only the input side of the microphone reports the loop's delay; counting it on the
            // feed too would double it.
            return answer<std::uint32_t>(result,
                                         microphone && address.scope == code::inputScope ? loopLatency : 0);
        case code::canBeDefaultDevice:
            // Of the two devices only the microphone may become a default, and only for input, so
            // ordinary playback is not steered into the feed.
            return answerFlag(result, microphone && address.scope == code::inputScope);
        case code::modelUID:
            return answer(result, modelUID);
        case code::availableNominalSampleRates:
            return answer(result, sampleRates);
        case code::nominalSampleRate:
            return answer(result, sampleRate);
        case code::streams:
        case code::ownedObjects:
            // The global scope covers both directions and so includes the stream. The opposite
            // direction gets an empty list instead of an error.
            if (address.scope == ownScope || address.scope == code::globalScope) {
                return answerObjects(result, stream);
            }
            return answerObjects(result, {});
        case code::controlList:
            return answerObjects(result, {});
        case code::zeroTimeStampPeriod:
            return answer(result, zeroTimeStampPeriod);
        case code::preferredChannelLayout:
            return answer(result, AudioChannelLayoutHead{monoLayoutTag, 0, 0});
        case code::transportType:
            return answer(result, code::virtualTransport);
        case code::deviceUID:
            return answer(result, microphone ? microphoneUID : feedUID);
        default:
            return unknownPropertyError;
    }
}

OSStatus streamProperty(AudioObjectID stream, const AudioObjectPropertyAddress& address, Result& result) {
    const bool microphone = stream == microphoneStream;
    switch (address.selector) {
        case code::latency:
            return answer<std::uint32_t>(result, 0);
        case code::ownedObjects:
            return answerObjects(result, {});
        case code::physicalFormat:
        case code::virtualFormat:
            return answer(result, streamFormat);
        case code::availablePhysicalFormats:
        case code::availableVirtualFormats:
            return answer(result, AudioStreamRangedDescription{streamFormat, sampleRates});
        case code::isActive:
        case code::startingChannel:
            // Two unrelated answers that share a value: the stream is active, and its first
            // channel is number 1.
            return answer<std::uint32_t>(result, 1);
        case code::direction:
            // 1 marks the stream that delivers input, 0 the one that takes output.
            return answer<std::uint32_t>(result, microphone ? 1 : 0);
        case code::terminalType:
            return answer(result, microphone ? code::microphoneTerminal : code::speakerTerminal);
        default:
            return unknownPropertyError;
    }
}

// Answers what all objects have in common first, then hands the rest to the function for the
// object's kind. A selector handled in the first switch never reaches those functions, so an
// override for one kind has to go here.
OSStatus property(AudioObjectID object, const AudioObjectPropertyAddress* address,
                  std::uint32_t qualifierSize, const void* qualifier, Result& result) {
    if (object < plugInObject || object > feedDevice) {
        return badObjectError;
    }
    if (!address) {
        return illegalOperationError;
    }
    switch (address->selector) {
        case code::baseClass:
            return answer(result, code::objectClass);
        case code::classID:
            return answer(result, classOf(object));
        case code::elementName:
            return answer(result, elementName);
        case code::manufacturer:
            return answer(result, manufacturerName);
        case code::name:
            return answer(result, object == feedStream || object == feedDevice ? feedName : microphoneName);
        case code::owner:
            return answer(result, ownerOf(object));
        default:
            break;
    }
    if (object == plugInObject) {
        return plugInProperty(*address, qualifierSize, qualifier, result);
    }
    if (isDevice(object)) {
        return deviceProperty(object, *address, result);
    }
    return streamProperty(object, *address, result);
}

// Runs the same code as a real request but with a null buffer, so the size can't drift away from
// what getData() delivers. On failure size becomes 0.
OSStatus sizeQuery(AudioObjectID object, const AudioObjectPropertyAddress* address,
                   std::uint32_t qualifierSize, const void* qualifier, std::uint32_t& size) {
    Result result{nullptr, 0, 0};
    const OSStatus status = property(object, address, qualifierSize, qualifier, result);
    size = result.size;
    return status;
}

// Clears out before comparing, so the caller holds null after a refusal. Success gives back the
// same pointer that came in and counts one more reference.
HRESULT query(void* self, REFIID uuid, void** out) {
    if (!out) {
        return pointerError;
    }
    *out = nullptr;
    if (std::memcmp(&uuid, &unknownInterfaceUUID, sizeof(uuid)) == 0 ||
        std::memcmp(&uuid, &driverInterfaceUUID, sizeof(uuid)) == 0) {
        *out = self;
        references.fetch_add(1);
        return noError;
    }
    return noInterfaceError;
}

ULONG addRef(void*) {
    return references.fetch_add(1) + 1;
}

// Only counts: the driver is static storage, so nothing is destroyed when the number reaches zero.
ULONG release(void*) {
    return references.fetch_sub(1) - 1;
}

// Checks that the monotonic clock exists and sets the ticks per frame. With a 1/1 timebase a tick
// is a nanosecond, which gives 20833.33 ticks per frame.
OSStatus initialize(DriverRef, HostRef) {
    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) {
        return unspecifiedError;
    }
    constexpr double numerator = 1, denominator = 1;
    hostTicksPerFrame.store(denominator * nanosecondsPerFrame / numerator);
    return noError;
}

OSStatus createDevice(DriverRef, const void*, const ClientInfo*, AudioObjectID*) {
    return unsupportedOperationError;
}

OSStatus destroyDevice(DriverRef, AudioObjectID) {
    return unsupportedOperationError;
}

OSStatus configurationChange(DriverRef, AudioObjectID, std::uint64_t, void*) {
    return unsupportedOperationError;
}

// Clients are not recorded here; the counts change in startIO() and stopIO() only.
OSStatus clientChange(DriverRef, AudioObjectID device, const ClientInfo*) {
    return isDevice(device) ? noError : badObjectError;
}

// A property exists if a size query for it succeeds, so there is no separate list of selectors to
// maintain. An unknown object or a null address gives 0.
Boolean hasProperty(DriverRef, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* address) {
    std::uint32_t size = 0;
    return sizeQuery(object, address, 0, nullptr, size) == noError;
}

OSStatus isSettable(DriverRef, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* address,
                    Boolean* settable) {
    std::uint32_t size = 0;
    // Each failure, a bad object included, is reported as an unknown property.
    if (sizeQuery(object, address, 0, nullptr, size) != noError) {
        return unknownPropertyError;
    }
    if (!settable) {
        return illegalOperationError;
    }
    *settable = 0;
    return noError;
}

OSStatus getSize(DriverRef, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* address,
                 std::uint32_t qualifierSize, const void* qualifier, std::uint32_t* size) {
    if (!size) {
        return illegalOperationError;
    }
    std::uint32_t produced = 0;
    const OSStatus status = sizeQuery(object, address, qualifierSize, qualifier, produced);
    // The caller's size is left untouched on failure.
    if (status == noError) {
        *size = produced;
    }
    return status;
}

OSStatus getData(DriverRef, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* address,
                 std::uint32_t qualifierSize, const void* qualifier, std::uint32_t capacity,
                 std::uint32_t* size, void* data) {
    if (!size) {
        return illegalOperationError;
    }
    // data may be null, in which case this behaves as a size query and capacity is not looked at.
    Result result{data, capacity, 0};
    const OSStatus status = property(object, address, qualifierSize, qualifier, result);
    if (status == noError) {
        *size = result.size;
    }
    return status;
}

OSStatus setData(DriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*, std::uint32_t,
                 const void*, std::uint32_t, const void*) {
    return illegalOperationError;
}

OSStatus startIO(DriverRef, AudioObjectID device, std::uint32_t) {
    if (!isDevice(device)) {
        return badObjectError;
    }
    std::lock_guard lock(stateMutex);
    // Only the first client over both devices resets the timeline. Clearing the ring when the
    // second device joins would drop frames already in flight, and moving startTime would make the
    // clock jump for the device that is running.
    if (microphoneClients.load() == 0 && feedClients.load() == 0) {
        for (auto& slot : ring) {
            slot.store(0, std::memory_order_relaxed);
        }
        // Sample counting begins again at 0 from this moment, for both devices alike.
        startTime.store(hostTimeNow());
        clockSeed.fetch_add(1);
    }
    clients(device).fetch_add(1);
    return noError;
}

OSStatus stopIO(DriverRef, AudioObjectID device, std::uint32_t) {
    if (!isDevice(device)) {
        return badObjectError;
    }
    std::lock_guard lock(stateMutex);
    auto& count = clients(device);
    // A stop without a matching start leaves the count at zero; an unsigned count would otherwise
    // wrap and the device would seem to run for ever.
    if (count.load() != 0) {
        count.fetch_sub(1);
    }
    return noError;
}

// Reports the latest whole period boundary since the start, as a pair of sample time and host
// time. One second after the start, 10^9 / (20833.33 × 16384) is 2.93, so two periods have passed:
// the sample time is 32768 and the host time is start + 682666666 ns. Both devices get the same
// answer, which keeps them on one clock.
OSStatus zeroTime(DriverRef, AudioObjectID device, std::uint32_t, double* sampleTime, std::uint64_t* hostTime,
                  std::uint64_t* seed) {
    if (!isDevice(device)) {
        return badObjectError;
    }
    if (!sampleTime || !hostTime || !seed) {
        return illegalOperationError;
    }
    const std::uint64_t start = startTime.load();
    const std::uint64_t now = hostTimeNow();
    // The difference is unsigned, so a start later than now must give 0 and not a huge number.
    const std::uint64_t elapsed = now > start ? now - start : 0;
    const double ticksPerFrame = hostTicksPerFrame.load();
    const double periods = std::floor(double(elapsed) / (ticksPerFrame * zeroTimeStampPeriod));
    *sampleTime = periods * zeroTimeStampPeriod;
    *hostTime = start + std::uint64_t(*sampleTime * ticksPerFrame);
    *seed = clockSeed.load();
    return noError;
}

// Each device takes part in exactly one operation: the microphone in reading input, the feed in
// writing the mix.
OSStatus willDo(DriverRef, AudioObjectID device, std::uint32_t, std::uint32_t operation, Boolean* will,
                Boolean* inPlace) {
    if (!isDevice(device)) {
        return badObjectError;
    }
    if (!will || !inPlace) {
        return illegalOperationError;
    }
    *will = operation == (device == microphoneDevice ? code::readInput : code::writeMix);
    *inPlace = 1;
    return noError;
}

OSStatus cycleBoundary(DriverRef, AudioObjectID device, std::uint32_t, std::uint32_t, std::uint32_t,
                       const IOCycleInfo*) {
    return isDevice(device) ? noError : badObjectError;
}

// The integer part of a cycle's sample time as a 32-bit sample counter; false when it has none.
bool sampleCounter(double sampleTime, std::uint32_t& counter) {
    // The bounds keep the cast to int64_t defined; NaN and infinity are refused by isfinite.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(sampleTime) || sampleTime >= limit || sampleTime <= -limit) {
        return false;
    }
    // Truncates towards zero, then keeps the low 32 bits. Going through a signed type lets
    // negative times wrap: -2048.0 becomes 4294965248, which is still 2048 frames before 0.
    counter = std::uint32_t(static_cast<std::int64_t>(sampleTime));
    return true;
}

// Moves one buffer of samples between the caller and the ring. The feed writes at its output time
// and the microphone reads at its input time less loopLatency; any other operation on a valid pair
// succeeds and leaves the buffer alone.
OSStatus perform(DriverRef, AudioObjectID device, AudioObjectID stream, std::uint32_t,
                 std::uint32_t operation, std::uint32_t frames, const IOCycleInfo* cycle, void* main, void*) {
    const bool validPair = (device == microphoneDevice && stream == microphoneStream) ||
                           (device == feedDevice && stream == feedStream);
    if (!validPair) {
        return badObjectError;
    }
    if (!main) {
        return illegalOperationError;
    }
    if (frames == 0) {
        return noError;
    }
    auto* samples = static_cast<float*>(main);
    std::uint32_t t = 0;
    if (stream == feedStream && operation == code::writeMix) {
        if (!cycle || !sampleCounter(cycle->outputTime.sampleTime, t)) {
            return illegalOperationError;
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Tag and sample go out in one store, so a reader sees both or neither, and relaxed
            // order is enough since no other data depends on it. Frame 70000 goes to slot 4464
            // with tag 70001. The + 1 keeps frame 0 distinct from a cleared slot, and the cast
            // makes the tag wrap at 32 bits.
            const std::uint64_t tag = std::uint32_t(t + i + 1);
            ring[(t + i) & slotMask].store(tag << 32 | std::bit_cast<std::uint32_t>(samples[i]),
                                           std::memory_order_relaxed);
        }
    } else if (stream == microphoneStream && operation == code::readInput) {
        if (!cycle || !sampleCounter(cycle->inputTime.sampleTime, t)) {
            return illegalOperationError;
        }
        // May wrap below zero in the first 2048 frames, which is harmless: input time 0 looks for
        // frame 4294965248 in slot 63488, finds no such tag and yields silence. Input time 10000
        // reads from frame 7952.
        t -= loopLatency;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const std::uint64_t slot = ring[(t + i) & slotMask].load(std::memory_order_relaxed);
            // The slot counts only if it holds this very frame. If the feed has not written it, or
            // the slot still has a frame from an earlier turn of the ring, the tag differs and the
            // sample becomes 0.0, so old audio is not repeated.
            const bool written = std::uint32_t(slot >> 32) == std::uint32_t(t + i + 1);
            samples[i] = written ? std::bit_cast<float>(std::uint32_t(slot)) : 0.0f;
        }
    }
    return noError;
}

}  // namespace

// The exported entry point, found by its unmangled name, hence extern "C" and the default
// visibility. The allocator is ignored because nothing is allocated.
extern "C" __attribute__((visibility("default"))) void* HalvexRemoteMicrophoneFactory(AllocatorRef,
                                                                                      UUIDRef requestedType) {
    if (!requestedType || std::memcmp(requestedType, &plugInTypeUUID, sizeof(UUIDBytes)) != 0) {
        return nullptr;
    }
    // The reference count starts at 1, which stands for the reference handed out here.
    return &driver;
}
