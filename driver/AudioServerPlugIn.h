/*
 * Fixes the binary contract between an audio server and a plug-in that are compiled apart, so
 * field order, field width and slot order matter more than the names. Control starts at the
 * factory, which takes a type UUID and gives back a driver reference; the calls then go through
 * the function table behind it. The server asks about objects by number, with a property address
 * whose selector is one of the four-character codes, and moves audio with the IO slots, which
 * receive an IOCycleInfo. Apart from fourCC nothing here runs; the rest is types and constants.
 */
#pragma once

// The audio-server plug-in interface as the driver sees it: the types, four-character codes, status codes
// and function table an audio server uses to load and drive a plug-in. Written for this driver; the layout
// follows the interface's published slot order.

#include <sys/types.h>

#include <cstdint>

namespace hal {

using OSStatus = std::int32_t;
using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using Boolean = std::uint8_t;
using AudioObjectID = std::uint32_t;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;
// Text travels as a reference to a constant, NUL-terminated UTF-8 string (8 bytes).
using StringRef = const char*;

// Packs four characters into one integer with the first in the top byte, so "!obj" becomes
// 0x216F626A whatever the machine's byte order. The array reference of five takes exactly four
// characters and the closing NUL, so a literal of another length does not compile. Each character
// passes through uint8_t first, because a negative char would otherwise sign-extend over the bytes
// above it.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
           std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3]));
}

// Sixteen plain bytes without padding, so two values can be compared with memcmp over sizeof.
// REFIID below is this struct itself and travels by value, while UUIDRef is a pointer and can be
// null.
struct UUIDBytes {
    std::uint8_t bytes[16];
};
using REFIID = UUIDBytes;
using UUIDRef = const UUIDBytes*;
using AllocatorRef = const void*;

// The type a caller must request from the factory; the driver's factory returns null for any
// other.
constexpr UUIDBytes plugInTypeUUID{
    {0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB}};
// The driver's query function accepts this identifier and the next one, and answers both with the
// same object.
constexpr UUIDBytes driverInterfaceUUID{
    {0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00, 0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17}};
constexpr UUIDBytes unknownInterfaceUUID{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Status codes.
constexpr OSStatus noError = 0;
// The letters of these codes are ASCII, so the values are positive as signed numbers. Test a
// status against noError; a check for a negative value would miss them.
constexpr OSStatus badObjectError = OSStatus(fourCC("!obj"));
constexpr OSStatus illegalOperationError = OSStatus(fourCC("nope"));
constexpr OSStatus badPropertySizeError = OSStatus(fourCC("!siz"));
constexpr OSStatus unknownPropertyError = OSStatus(fourCC("who?"));
constexpr OSStatus unsupportedOperationError = OSStatus(fourCC("unop"));
constexpr OSStatus unspecifiedError = OSStatus(fourCC("what"));
// Unlike the codes above, these two have the top bit set and so become negative as a signed
// HRESULT.
constexpr HRESULT noInterfaceError = HRESULT(0x80000004u);
constexpr HRESULT pointerError = HRESULT(0x80000005u);

// Classes, scopes and property selectors.
namespace code {
// The selectors, scopes and classes share one integer type, so the compiler will not notice a
// scope passed where a selector belongs.
constexpr std::uint32_t objectClass = fourCC("aobj"), plugInClass = fourCC("aplg"),
                        deviceClass = fourCC("adev"), streamClass = fourCC("astr");
constexpr std::uint32_t globalScope = fourCC("glob"), inputScope = fourCC("inpt"),
                        outputScope = fourCC("outp");
constexpr std::uint32_t baseClass = fourCC("bcls"), classID = fourCC("clas"), elementName = fourCC("lchn"),
                        manufacturer = fourCC("lmak"), name = fourCC("lnam"), owner = fourCC("stdv"),
                        ownedObjects = fourCC("ownd");
constexpr std::uint32_t boxList = fourCC("box#"), clockDeviceList = fourCC("clk#"),
                        deviceList = fourCC("dev#"), bundleID = fourCC("piid"),
                        resourceBundle = fourCC("rsrc"), translateUIDToBox = fourCC("uidb"),
                        translateUIDToClockDevice = fourCC("uidc"), translateUIDToDevice = fourCC("uidd");
// Codes shorter than four letters are padded with a space, as in "uid " at the end of this group.
// The space is part of the value, and fourCC would not compile without it.
constexpr std::uint32_t relatedDevices = fourCC("akin"), clockDomain = fourCC("clkd"),
                        clockAlgorithm = fourCC("clok"), clockIsStable = fourCC("cstb"),
                        isAlive = fourCC("livn"), isRunning = fourCC("goin"), isHidden = fourCC("hidn"),
                        safetyOffset = fourCC("saft"), canBeDefaultSystemDevice = fourCC("sflt"),
                        latency = fourCC("ltnc"), canBeDefaultDevice = fourCC("dflt"),
                        modelUID = fourCC("muid"), availableNominalSampleRates = fourCC("nsr#"),
                        nominalSampleRate = fourCC("nsrt"), streams = fourCC("stm#"),
                        controlList = fourCC("ctrl"), zeroTimeStampPeriod = fourCC("ring"),
                        preferredChannelLayout = fourCC("srnd"), transportType = fourCC("tran"),
                        deviceUID = fourCC("uid ");
constexpr std::uint32_t physicalFormat = fourCC("pft "), virtualFormat = fourCC("sfmt"),
                        availablePhysicalFormats = fourCC("pfta"), availableVirtualFormats = fourCC("sfma"),
                        isActive = fourCC("sact"), startingChannel = fourCC("schn"),
                        direction = fourCC("sdir"), terminalType = fourCC("term");
constexpr std::uint32_t rawClock = fourCC("raww"), virtualTransport = fourCC("virt"),
                        microphoneTerminal = fourCC("micr"), speakerTerminal = fourCC("spkr"),
                        linearPCM = fourCC("lpcm");
// The two IO operations the driver takes part in: reading from the microphone and writing the mix
// into the feed.
constexpr std::uint32_t readInput = fourCC("read"), writeMix = fourCC("rite");
}  // namespace code

// Names one property of an object: which one, in which direction and for which element. The driver
// decides by selector and in a few cases by scope; it does not look at the element.
struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    AudioObjectPropertyElement element;
};

// Two descriptions of the same format must agree within themselves: for packed PCM, bytesPerFrame
// is channelsPerFrame times bitsPerChannel / 8, and bytesPerPacket is bytesPerFrame times
// framesPerPacket. One 32-bit channel gives 1 × 32 / 8 = 4 bytes for both when a packet is one
// frame. The struct is 40 bytes without padding.
struct AudioStreamBasicDescription {
    double sampleRate;
    std::uint32_t formatID;
    std::uint32_t formatFlags;
    std::uint32_t bytesPerPacket;
    std::uint32_t framesPerPacket;
    std::uint32_t bytesPerFrame;
    std::uint32_t channelsPerFrame;
    std::uint32_t bitsPerChannel;
    std::uint32_t reserved;
};

// Both ends are inclusive, so a single fixed value is written with minimum equal to maximum.
struct AudioValueRange {
    double minimum;
    double maximum;
};

struct AudioStreamRangedDescription {
    AudioStreamBasicDescription format;
    AudioValueRange sampleRateRange;
};

// The fixed head of a channel layout (no channel descriptions follow).
struct AudioChannelLayoutHead {
    std::uint32_t tag;
    std::uint32_t bitmap;
    std::uint32_t descriptionCount;
};

// Takes 24 bytes inside AudioTimeStamp. The driver does not read it, but it must keep its size, or
// the fields after it would move.
struct SMPTETime {
    std::int16_t subframes;
    std::int16_t subframeDivisor;
    std::uint32_t counter;
    std::uint32_t type;
    std::uint32_t flags;
    std::int16_t hours;
    std::int16_t minutes;
    std::int16_t seconds;
    std::int16_t frames;
};

// One moment in several clocks. The driver reads only sampleTime, a count of frames held as a
// double, which may have a fraction.
struct AudioTimeStamp {
    double sampleTime;
    std::uint64_t hostTime;
    double rateScalar;
    std::uint64_t wordClockTime;
    SMPTETime smpteTime;
    std::uint32_t flags;
    std::uint32_t reserved;
};

// The times of one IO cycle. inputTime places the frames being read and outputTime the frames
// being written, so an operation must take its position from the one that matches its direction.
// The compiler pads four bytes after nominalBufferFrameSize to align the time stamps.
struct IOCycleInfo {
    std::uint64_t cycleCounter;
    std::uint32_t nominalBufferFrameSize;
    AudioTimeStamp currentTime;
    AudioTimeStamp inputTime;
    AudioTimeStamp outputTime;
    double mainHostTicksPerFrame;
    double deviceHostTicksPerFrame;
};

struct ClientInfo {
    std::uint32_t clientID;
    pid_t processID;
    Boolean isNativeEndian;
    const void* bundleID;
};

// Declared ahead because the table's own functions take a HostRef as their first argument.
struct HostInterface;
using HostRef = const HostInterface*;

// What the audio server offers a plug-in: change notifications, settings storage and configuration requests.
struct HostInterface {
    OSStatus (*propertiesChanged)(HostRef host, AudioObjectID object, std::uint32_t count,
                                  const AudioObjectPropertyAddress* addresses);
    OSStatus (*copyFromStorage)(HostRef host, StringRef key, const void** data);
    OSStatus (*writeToStorage)(HostRef host, StringRef key, const void* data);
    OSStatus (*deleteFromStorage)(HostRef host, StringRef key);
    OSStatus (*requestDeviceConfigurationChange)(HostRef host, AudioObjectID device, std::uint64_t action,
                                                 void* info);
};

// A driver reference points to a pointer to the table, as in COM: the object's first word is the
// table's address. A caller therefore dereferences twice to reach a slot, and passes the reference
// itself back as the first argument.
struct DriverInterface;
using DriverRef = DriverInterface**;

// The driver's function table; the first slot is reserved and null.
struct DriverInterface {
    void* reserved;
    // These three slots take the driver as void* and come first after the reserved one, in COM's
    // order. The identifier is passed by value.
    HRESULT (*queryInterface)(void* driver, REFIID uuid, void** out);
    ULONG (*addRef)(void* driver);
    ULONG (*release)(void* driver);
    OSStatus (*initialize)(DriverRef driver, HostRef host);
    OSStatus (*createDevice)(DriverRef driver, const void* description, const ClientInfo* client,
                             AudioObjectID* device);
    OSStatus (*destroyDevice)(DriverRef driver, AudioObjectID device);
    OSStatus (*addDeviceClient)(DriverRef driver, AudioObjectID device, const ClientInfo* client);
    OSStatus (*removeDeviceClient)(DriverRef driver, AudioObjectID device, const ClientInfo* client);
    OSStatus (*performDeviceConfigurationChange)(DriverRef driver, AudioObjectID device, std::uint64_t action,
                                                 void* info);
    OSStatus (*abortDeviceConfigurationChange)(DriverRef driver, AudioObjectID device, std::uint64_t action,
                                               void* info);
    Boolean (*hasProperty)(DriverRef driver, AudioObjectID object, pid_t client,
                           const AudioObjectPropertyAddress* address);
    OSStatus (*isPropertySettable)(DriverRef driver, AudioObjectID object, pid_t client,
                                   const AudioObjectPropertyAddress* address, Boolean* settable);
    // Reports how many bytes getPropertyData would produce for the same address and qualifier, so
    // that a caller can size its buffer first.
    OSStatus (*getPropertyDataSize)(DriverRef driver, AudioObjectID object, pid_t client,
                                    const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                                    const void* qualifier, std::uint32_t* size);
    // capacity is the room in data on the way in; size receives the bytes really produced.
    OSStatus (*getPropertyData)(DriverRef driver, AudioObjectID object, pid_t client,
                                const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                                const void* qualifier, std::uint32_t capacity, std::uint32_t* size,
                                void* data);
    OSStatus (*setPropertyData)(DriverRef driver, AudioObjectID object, pid_t client,
                                const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                                const void* qualifier, std::uint32_t size, const void* data);
    OSStatus (*startIO)(DriverRef driver, AudioObjectID device, std::uint32_t client);
    OSStatus (*stopIO)(DriverRef driver, AudioObjectID device, std::uint32_t client);
    OSStatus (*getZeroTimeStamp)(DriverRef driver, AudioObjectID device, std::uint32_t client,
                                 double* sampleTime, std::uint64_t* hostTime, std::uint64_t* seed);
    // Asked per operation: willDo says whether the driver takes part, inPlace whether it works in
    // the main buffer alone.
    OSStatus (*willDoIOOperation)(DriverRef driver, AudioObjectID device, std::uint32_t client,
                                  std::uint32_t operation, Boolean* willDo, Boolean* inPlace);
    OSStatus (*beginIOOperation)(DriverRef driver, AudioObjectID device, std::uint32_t client,
                                 std::uint32_t operation, std::uint32_t frames, const IOCycleInfo* cycle);
    OSStatus (*doIOOperation)(DriverRef driver, AudioObjectID device, AudioObjectID stream,
                              std::uint32_t client, std::uint32_t operation, std::uint32_t frames,
                              const IOCycleInfo* cycle, void* main, void* secondary);
    OSStatus (*endIOOperation)(DriverRef driver, AudioObjectID device, std::uint32_t client,
                               std::uint32_t operation, std::uint32_t frames, const IOCycleInfo* cycle);
};

// The factory a bundle exports: the driver for the plug-in type, else null.
using FactoryFunction = void* (*)(AllocatorRef allocator, UUIDRef requestedType);

}  // namespace hal
