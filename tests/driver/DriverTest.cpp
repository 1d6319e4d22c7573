// The driver bundle loaded with dlopen, as the audio server loads it. Each test runs in its own process, so
// the driver's process-wide state starts fresh.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/audio-host/DriverBundle.h"

namespace halvex {
namespace {

using namespace hal;

// The plug-in itself is object 1, so valid objects run from 1 to 5. Some tests below use the bare
// numbers.
constexpr AudioObjectID microphone = 2, microphoneStream = 3, feedStream = 4, feed = 5;

class DriverTest : public ::testing::Test {
  protected:
    DriverInterface& driver() { return *bundle; }
    // The handle that every driver call takes as its first argument.
    DriverRef ref() { return bundle.driver(); }

    // Reads one property on element 0. `capacity` is what the caller claims `data` can hold, so a
    // test can claim too little on purpose; `size` receives the bytes produced where a test wants
    // them.
    OSStatus get(AudioObjectID object, std::uint32_t selector, std::uint32_t scope, void* data,
                 std::uint32_t capacity, std::uint32_t* size = nullptr, const void* qualifier = nullptr,
                 std::uint32_t qualifierSize = 0) {
        const AudioObjectPropertyAddress address{selector, scope, 0};
        std::uint32_t produced = 0;
        return driver().getPropertyData(ref(), object, 0, &address, qualifierSize, qualifier, capacity,
                                        size ? size : &produced, data);
    }

    std::uint32_t number(AudioObjectID object, std::uint32_t selector,
                         std::uint32_t scope = code::globalScope) {
        // A value no test expects, so a driver that reports success without writing anything is
        // caught.
        std::uint32_t value = 0xDEAD;
        EXPECT_EQ(get(object, selector, scope, &value, 4), noError);
        return value;
    }

    // The UID travels as the qualifier: a pointer to the string reference, 8 bytes long. A null
    // `uid` therefore still passes a valid qualifier that holds a null string. The 99 shows
    // whether the driver wrote its answer.
    AudioObjectID translate(const char* uid) {
        AudioObjectID device = 99;
        StringRef text = uid;
        EXPECT_EQ(get(1, code::translateUIDToDevice, code::globalScope, &device, 4, nullptr, &text, 8),
                  noError);
        return device;
    }

    // Only the sample times are filled in. Writing goes by the output time and reading by the
    // input time, so each helper below leaves the other at 0.
    IOCycleInfo cycleAt(double outputTime, double inputTime) {
        IOCycleInfo cycle{};
        cycle.outputTime.sampleTime = outputTime;
        cycle.inputTime.sampleTime = inputTime;
        return cycle;
    }

    // Takes the samples by value because the driver is handed a mutable buffer.
    void writeMix(double time, std::vector<float> samples) {
        const auto cycle = cycleAt(time, 0);
        ASSERT_EQ(driver().doIOOperation(ref(), feed, feedStream, 0, code::writeMix, samples.size(), &cycle,
                                         samples.data(), nullptr),
                  noError);
    }

    std::vector<float> readInput(double time, std::uint32_t frames) {
        // Neither silence nor a sample the tests write, so a frame the driver leaves untouched
        // cannot pass for either.
        std::vector<float> samples(frames, -9.0f);
        const auto cycle = cycleAt(0, time);
        EXPECT_EQ(driver().doIOOperation(ref(), microphone, microphoneStream, 0, code::readInput, frames,
                                         &cycle, samples.data(), nullptr),
                  noError);
        return samples;
    }

    // The seed changes when a new timeline begins. It is asked of the feed, but starting the
    // microphone can change it too, since both devices share one timeline.
    std::uint64_t seed() {
        double sampleTime = 0;
        std::uint64_t hostTime = 0, value = 0;
        EXPECT_EQ(driver().getZeroTimeStamp(ref(), feed, 0, &sampleTime, &hostTime, &value), noError);
        return value;
    }

    DriverBundle bundle{HALVEX_DRIVER_BUNDLE};
};

TEST(DriverFactory, AnswersOnlyThePlugInTypeAndCountsQueries) {
    // Loads the library directly instead of through the bundle helper, so the reference count can
    // be followed from its first value.
    void* library = dlopen(DriverBundle::libraryPath(HALVEX_DRIVER_BUNDLE).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto factory = reinterpret_cast<FactoryFunction>(dlsym(library, "HalvexRemoteMicrophoneFactory"));
    ASSERT_NE(factory, nullptr);
    // The remaining bytes are zero. A type the factory does not serve, or none at all, gives null
    // rather than an object.
    const UUIDBytes other{{0x12, 0x34}};
    EXPECT_EQ(factory(nullptr, &other), nullptr);
    EXPECT_EQ(factory(nullptr, nullptr), nullptr);
    void* unknown = factory(nullptr, &plugInTypeUUID);
    ASSERT_NE(unknown, nullptr);
    // The object is a pointer to a pointer to the function table, hence the two dereferences.
    auto& interface = **static_cast<DriverRef>(unknown);
    EXPECT_EQ(interface.reserved, nullptr);

    void* out = nullptr;
    EXPECT_EQ(interface.queryInterface(unknown, unknownInterfaceUUID, &out), noError);
    EXPECT_EQ(out, unknown);
    EXPECT_EQ(interface.addRef(unknown), 3u);  // 1 at load, 2 after the query
    EXPECT_EQ(interface.release(unknown), 2u);

    const UUIDBytes random{
        {0x7B, 0x1C, 0x55, 0x0E, 0x42, 0x9A, 0x4D, 0x11, 0x8F, 0x00, 0x3C, 0x21, 0x90, 0xAA, 0x61, 0x05}};
    // Starts non-null so that the check below proves a failed query clears the result.
    out = &out;
    EXPECT_EQ(interface.queryInterface(unknown, random, &out), noInterfaceError);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(interface.queryInterface(unknown, driverInterfaceUUID, nullptr), pointerError);
    // The count was 2 before the two failed queries. Reaching 1 here shows that neither of them
    // took a reference.
    EXPECT_EQ(interface.release(unknown), 1u);
    dlclose(library);
}

TEST_F(DriverTest, PlugInListsItsDevicesAndTranslatesUIDs) {
    AudioObjectID devices[2] = {};
    std::uint32_t size = 0;
    // Two 4-byte IDs need 8 bytes. With room for one the driver fails and writes nothing, rather
    // than giving a shortened list.
    EXPECT_EQ(get(1, code::deviceList, code::globalScope, devices, 4, &size), badPropertySizeError);
    EXPECT_EQ(devices[0], 0u);
    EXPECT_EQ(get(1, code::deviceList, code::globalScope, devices, 8, &size), noError);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(devices[0], microphone);
    EXPECT_EQ(devices[1], feed);

    EXPECT_EQ(translate("com.halvexremote.microphone.feed"), feed);
    EXPECT_EQ(translate("com.halvexremote.microphone.device"), microphone);
    // An unknown UID or a null string is a valid question whose answer is object 0. A malformed
    // qualifier, as tried below, is an error.
    EXPECT_EQ(translate("com.example.other"), 0u);
    EXPECT_EQ(translate(nullptr), 0u);
    AudioObjectID device = 99;
    StringRef text = "com.halvexremote.microphone.feed";
    EXPECT_EQ(get(1, code::translateUIDToDevice, code::globalScope, &device, 4, nullptr, &text, 4),
              badPropertySizeError);
    EXPECT_EQ(get(1, code::translateUIDToDevice, code::globalScope, &device, 4, nullptr, nullptr, 8),
              badPropertySizeError);
    // Neither failed call touched the output.
    EXPECT_EQ(device, 99u);
    EXPECT_EQ(bundle.text(1, code::bundleID), "com.halvexremote.microphone");
    EXPECT_EQ(bundle.text(feed, code::deviceUID), "com.halvexremote.microphone.feed");
    EXPECT_EQ(bundle.text(4, code::name), "Halvex Remote Microphone Feed");
    EXPECT_EQ(bundle.text(3, code::manufacturer), "Halvex Remote");
}

TEST_F(DriverTest, DevicePropertiesFollowTheirScope) {
    // The 2048 frames are the distance between writing a sample to the feed and reading it from
    // the microphone. They are reported on the input side only.
    EXPECT_EQ(number(microphone, code::latency, code::inputScope), 2048u);
    EXPECT_EQ(number(microphone, code::latency, code::outputScope), 0u);
    EXPECT_EQ(number(feed, code::latency, code::outputScope), 0u);
    EXPECT_EQ(number(microphone, code::canBeDefaultDevice, code::inputScope), 1u);
    // The feed is kept from becoming the default output, so ordinary sound is not sent into the
    // microphone by default.
    EXPECT_EQ(number(feed, code::canBeDefaultDevice, code::outputScope), 0u);
    EXPECT_EQ(number(feed, code::canBeDefaultSystemDevice), 0u);
    EXPECT_EQ(number(microphone, code::clockDomain), fourCC("HVmc"));
    EXPECT_EQ(number(feed, code::zeroTimeStampPeriod), 16384u);
    // A device lists its streams only in the scope they belong to; the microphone has no output
    // stream.
    EXPECT_EQ(bundle.objects(microphone, code::streams, code::outputScope), std::vector<AudioObjectID>{});
    EXPECT_EQ(bundle.objects(microphone, code::streams, code::inputScope), std::vector<AudioObjectID>{3});
    EXPECT_EQ(bundle.objects(feed, code::ownedObjects, code::globalScope), std::vector<AudioObjectID>{4});
    // 1 marks an input stream and 0 an output stream, seen from the client.
    EXPECT_EQ(number(3, code::direction), 1u);
    EXPECT_EQ(number(4, code::direction), 0u);
    EXPECT_EQ(number(4, code::owner), 5u);
    EXPECT_EQ(number(1, code::classID), code::plugInClass);

    AudioStreamRangedDescription formats{};
    std::uint32_t size = 0;
    EXPECT_EQ(get(3, code::availableVirtualFormats, code::globalScope, &formats, sizeof(formats), &size),
              noError);
    // One ranged description is 56 bytes, so exactly one format is offered: 48000 Hz, with a range
    // whose top is the same rate.
    EXPECT_EQ(size, 56u);
    EXPECT_EQ(formats.format.sampleRate, 48000.0);
    EXPECT_EQ(formats.format.formatFlags, 9u);
    EXPECT_EQ(formats.sampleRateRange.maximum, 48000.0);
    std::uint8_t layout[12];
    EXPECT_EQ(get(feed, code::preferredChannelLayout, code::globalScope, layout, 12, &size), noError);
    EXPECT_EQ(size, 12u);
}

TEST_F(DriverTest, UnknownObjectsAndAllSetsFail) {
    const AudioObjectPropertyAddress name{code::name, code::globalScope, 0};
    std::uint32_t size = 0;
    // The numbers just outside the valid range of 1 to 5.
    for (AudioObjectID object : {0u, 6u}) {
        EXPECT_EQ(driver().getPropertyDataSize(ref(), object, 0, &name, 0, nullptr, &size), badObjectError);
        EXPECT_FALSE(driver().hasProperty(ref(), object, 0, &name));
        EXPECT_EQ(driver().startIO(ref(), object, 0), badObjectError);
    }
    const AudioObjectPropertyAddress unknown{fourCC("zzzz"), code::globalScope, 0};
    EXPECT_EQ(driver().getPropertyDataSize(ref(), 2, 0, &unknown, 0, nullptr, &size), unknownPropertyError);
    // Starts as settable, so the 0 checked below must come from the driver.
    Boolean settable = 1;
    EXPECT_EQ(driver().isPropertySettable(ref(), 2, 0, &unknown, &settable), unknownPropertyError);
    EXPECT_EQ(driver().isPropertySettable(ref(), 2, 0, &name, &settable), noError);
    EXPECT_EQ(settable, 0);
    // The payload does not matter, and it does not match the property either: every object refuses
    // to be set.
    const double rate = 44100;
    for (AudioObjectID object : {1u, 2u, 3u, 4u, 5u}) {
        EXPECT_EQ(driver().setPropertyData(ref(), object, 0, &name, 0, nullptr, sizeof(rate), &rate),
                  illegalOperationError);
    }
    EXPECT_EQ(driver().createDevice(ref(), nullptr, nullptr, nullptr), unsupportedOperationError);
    // Object 3 is a stream, and only a device can take a client.
    EXPECT_EQ(driver().addDeviceClient(ref(), 3, nullptr), badObjectError);
    EXPECT_EQ(driver().addDeviceClient(ref(), 5, nullptr), noError);
}

TEST_F(DriverTest, TimelineResetsOnlyWhenNoClientRuns) {
    const auto first = seed();
    EXPECT_EQ(number(feed, code::isRunning), 0u);
    ASSERT_EQ(driver().startIO(ref(), feed, 0), noError);
    // The first start begins a new timeline, which raises the seed by one.
    EXPECT_EQ(seed(), first + 1);
    EXPECT_EQ(number(feed, code::isRunning), 1u);
    writeMix(100, {0.5f});
    ASSERT_EQ(driver().startIO(ref(), microphone, 0), noError);
    // The second device joins the running timeline. A new seed or a cleared ring here would cut
    // off the feed already playing.
    EXPECT_EQ(seed(), first + 1);
    // The sample written at 100 is due at 100 + 2048 = 2148.
    EXPECT_EQ(readInput(2148, 1), std::vector<float>{0.5f});

    ASSERT_EQ(driver().stopIO(ref(), microphone, 0), noError);
    ASSERT_EQ(driver().stopIO(ref(), feed, 0), noError);
    ASSERT_EQ(driver().stopIO(ref(), feed, 0), noError);  // never below 0
    EXPECT_EQ(number(feed, code::isRunning), 0u);
    EXPECT_EQ(readInput(2148, 1), std::vector<float>{0.5f});  // a stop leaves the ring alone
    ASSERT_EQ(driver().startIO(ref(), microphone, 0), noError);
    // The extra stop above must not have been counted: this start has to be seen as the first
    // again, and so begin another timeline.
    EXPECT_EQ(seed(), first + 2);
    EXPECT_EQ(readInput(2148, 1), std::vector<float>{0.0f});  // the new timeline cleared it
    ASSERT_EQ(driver().stopIO(ref(), microphone, 0), noError);
    EXPECT_EQ(number(microphone, code::isRunning), 0u);
}

TEST_F(DriverTest, FeedComesOutOfTheMicrophone2048FramesLater) {
    ASSERT_EQ(driver().startIO(ref(), feed, 0), noError);
    std::vector<float> samples(512);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = std::sin(float(i) * 0.05f);
    }
    // The write starts 100 frames before 2^32, so its first 100 samples lie before the wrap and
    // the other 412 after it.
    const double t = 4294967296.0 - 100;  // crosses the 32-bit sample counter wrap
    writeMix(t, samples);
    EXPECT_EQ(readInput(t + 2048, 512), samples);
    // Starts 256 frames into the block: the first half gives the block's last 256 samples, and the
    // second half, never written, gives silence.
    auto shifted = readInput(t + 2048 + 256, 512);
    EXPECT_EQ(std::vector<float>(shifted.begin(), shifted.begin() + 256),
              std::vector<float>(samples.begin() + 256, samples.end()));
    EXPECT_EQ(std::vector<float>(shifted.begin() + 256, shifted.end()), std::vector<float>(256, 0.0f));
    // The ring holds 65536 frames, so this read lands on the same slots as the block. They must
    // come out silent, or old sound would repeat on every lap.
    EXPECT_EQ(readInput(t + 2048 + 65536, 512), std::vector<float>(512, 0.0f));  // one lap later: stale
    EXPECT_EQ(readInput(50000, 64), std::vector<float>(64, 0.0f));

    Boolean will = 0, inPlace = 0;
    EXPECT_EQ(driver().willDoIOOperation(ref(), feed, 0, code::writeMix, &will, &inPlace), noError);
    EXPECT_TRUE(will && inPlace);
    // The feed only takes sound and the microphone only gives it; each declines the other's
    // operation.
    EXPECT_EQ(driver().willDoIOOperation(ref(), feed, 0, code::readInput, &will, &inPlace), noError);
    EXPECT_FALSE(will);
    EXPECT_EQ(driver().willDoIOOperation(ref(), microphone, 0, code::readInput, &will, &inPlace), noError);
    EXPECT_TRUE(will);
    const auto cycle = cycleAt(0, 0);
    float sample = 0;
    // The stream exists but belongs to the other device, so the pair is refused.
    EXPECT_EQ(
        driver().doIOOperation(ref(), feed, microphoneStream, 0, code::writeMix, 1, &cycle, &sample, nullptr),
        badObjectError);
    EXPECT_EQ(driver().doIOOperation(ref(), feed, feedStream, 0, code::writeMix, 1, &cycle, nullptr, nullptr),
              illegalOperationError);
}

// Polls the clock as a client would. A time stamp either repeats, and then with the same host
// time, or moves on by one period; at 48000 Hz 16384 frames last about 341 ms, far longer than the
// gap between two polls should be.
TEST_F(DriverTest, ZeroTimeStampsAreWholePeriods) {
    ASSERT_EQ(driver().startIO(ref(), microphone, 0), noError);
    // Negative until a first stamp has been read, so the first one is not checked as a step of one
    // period.
    double previous = -1;
    std::uint64_t previousHost = 0;
    for (int i = 0; i < 200; ++i) {
        double sampleTime = 0;
        std::uint64_t hostTime = 0, value = 0;
        ASSERT_EQ(driver().getZeroTimeStamp(ref(), microphone, 0, &sampleTime, &hostTime, &value), noError);
        EXPECT_EQ(std::fmod(sampleTime, 16384.0), 0.0);
        EXPECT_GE(sampleTime, previous);
        if (sampleTime == previous) {
            EXPECT_EQ(hostTime, previousHost);
        } else if (previous >= 0) {
            EXPECT_EQ(sampleTime, previous + 16384);
        }
        previous = sampleTime;
        previousHost = hostTime;
    }
    // A stream has no clock of its own. The outputs are only placeholders here.
    EXPECT_EQ(driver().getZeroTimeStamp(ref(), 3, 0, &previous, &previousHost, &previousHost),
              badObjectError);
}

// The audio server runs each device's IO on its own real-time thread.
TEST_F(DriverTest, BothDevicesPerformAtOnce) {
    ASSERT_EQ(driver().startIO(ref(), feed, 0), noError);
    ASSERT_EQ(driver().startIO(ref(), microphone, 0), noError);
    // 4000 cycles of 512 frames go round the 65536-frame ring about 31 times, so stale slots are
    // met as well as fresh ones.
    constexpr std::uint32_t frames = 512, cycles = 4000;
    // `written` counts the cycles fully written and `consumed` those fully checked. The writer may
    // be at most 64 cycles ahead: it holds cycle 64 back until cycle 0 has been consumed.
    std::atomic<std::uint32_t> written{0}, consumed{0};
    std::thread writer([&] {
        std::vector<float> samples(frames);
        for (std::uint32_t c = 0; c < cycles; ++c) {
            // Stay within half the ring's 128 cycles of the reader, as real devices share one clock.
            while (c >= consumed.load(std::memory_order_acquire) + 64) {
                std::this_thread::yield();
            }
            for (std::uint32_t i = 0; i < frames; ++i) {
                // The value follows from the frame number alone, so the reader can compute it
                // again and compare exactly. One lap is 65536 frames, which is 536 modulo 1000, so
                // a sample left from the lap before never equals the expected one.
                samples[i] = float((c * frames + i) % 1000) / 1000.0f;
            }
            writeMix(double(c) * frames, samples);
            // Published only after the write has returned. The release pairs with the reader's
            // acquire, so a cycle counted here is complete when the reader looks.
            written.store(c + 1, std::memory_order_release);
        }
    });
    // Adds up the bad frames instead of checking each one, since about two million are compared.
    std::uint64_t wrong = 0;
    std::uint32_t checked = 0;
    for (std::uint32_t c = 0; c < cycles;) {
        if (written.load(std::memory_order_acquire) <= c) {
            // Being written: every frame is either still silence or already its own sample, never torn.
            const auto samples = readInput(double(c) * frames + 2048, frames);
            for (std::uint32_t i = 0; i < frames; ++i) {
                wrong += samples[i] != 0.0f && samples[i] != float((c * frames + i) % 1000) / 1000.0f;
            }
            std::this_thread::yield();
            // The cycle number is not advanced, so the same cycle is read again until it is
            // complete and then checked strictly.
            continue;
        }
        const auto samples = readInput(double(c) * frames + 2048, frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            wrong += samples[i] != float((c * frames + i) % 1000) / 1000.0f;
        }
        ++checked;
        // Moves to the next cycle and lets the writer go one further. It comes after the
        // comparison, so the writer cannot lap the cycle being checked.
        consumed.store(++c, std::memory_order_release);
    }
    writer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(checked, cycles);
}

}  // namespace
}  // namespace halvex
