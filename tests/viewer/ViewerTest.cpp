/*
 * Checks the viewer's video decoder directly and the viewer program from outside, by its exit
 * status. The decoder tests feed hand-written payloads to the conversion to Annex B and ask for a
 * picture before there is one. The program tests run the real executable with different options
 * against services started for the purpose. Status 2 stands for options it cannot use, 3 for a
 * sign-in that did not succeed and 4 for being signed in without getting a session.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ServiceProcess.h"
#include "tools/viewer/VideoDecoder.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using viewer::VideoDecoder;

TEST(VideoDecoderTest, VideoPayloadsBecomeAnnexB) {
    // Key frame: flag, SPS (2 bytes), PPS (1 byte), then two length-prefixed NAL units.
    Bytes key{1, 0, 2, 0x67, 0x42, 0, 1, 0x68, 0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x65};
    // The flag and all lengths are gone, and each unit follows a four-byte start code, with SPS
    // and PPS ahead of the picture data.
    EXPECT_EQ(VideoDecoder::annexB(key),
              (Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x65}));
    // Flag 0 means no parameter sets: the four-byte length, here 3, follows at once.
    Bytes delta{0, 0, 0, 0, 3, 0x41, 0x9a, 0x01};
    EXPECT_EQ(VideoDecoder::annexB(delta), (Bytes{0, 0, 0, 1, 0x41, 0x9a, 0x01}));
    // In order: nothing at all, an unknown flag, an SPS length of 5 with one byte left, a unit
    // length of 9 with one byte left, a length cut short, a unit of length zero, and an empty SPS
    // with no PPS after it.
    for (const auto& malformed : std::vector<Bytes>{
             {}, {2}, {1, 0, 5, 0x67}, {0, 0, 0, 0, 9, 0x41}, {0, 0, 0}, {0, 0, 0, 0, 0}, {1, 0, 0}}) {
        EXPECT_THROW(VideoDecoder::annexB(malformed), std::runtime_error) << malformed.size();
    }
}

TEST(VideoDecoderTest, NoPictureMeansNoPng) {
    VideoDecoder decoder;
    EXPECT_THROW(decoder.savePng("/tmp/never.png"), std::runtime_error);
}

// Gives -1 when the program has not ended within 30 seconds, a value no test expects, so a hang
// shows up as a failure.
int viewerExit(std::vector<std::string> options) {
    options.insert(options.begin(), HALVEX_VIEWER_PROGRAM);
    test::ChildProcess viewer(options);
    auto status = viewer.wait(30s);
    return status ? *status : -1;
}

TEST(ViewerTest, ExitStatusNamesTheStepThatFailed) {
    EXPECT_EQ(viewerExit({"--frames", "many"}), 2);
    EXPECT_EQ(viewerExit({"--kind", "legacy"}), 2) << "legacy needs a pairing code";
    EXPECT_EQ(viewerExit({"--accept-files", "/nonexistent/folder"}), 2);
    EXPECT_EQ(viewerExit({"--invite", "ABCDEFGH2345", "--send-file", "/etc/hostname"}), 2)
        << "files move only in owner sessions";
    EXPECT_EQ(viewerExit({"--microphone-sine", "0"}), 2);
    // One number alone, a zero side, either side missing, a third part and a negative side.
    for (const auto* viewport : {"1024", "0x768", "1024x", "x768", "1024x768x2", "-5x10"}) {
        EXPECT_EQ(viewerExit({"--viewport", viewport}), 2) << viewport;
    }
    EXPECT_EQ(viewerExit({"--audio-seconds", "0"}), 2);
    EXPECT_EQ(viewerExit({"--service", "http://127.0.0.1:1"}), 3) << "no service to sign in with";

    // Nobody answers the page, so the viewer has to give up by itself within the 30 seconds of
    // viewerExit.
    test::ServiceProcess refusing({});
    EXPECT_EQ(viewerExit({"--service", refusing.url()}), 3) << "the authorize page waits for a person";

    EXPECT_EQ(viewerExit({"--sign-in-email", "ana@example.com"}), 2) << "an e-mail without a password file";

    // A service that asks for a password: the form filled from the password file.
    auto folder =
        std::filesystem::temp_directory_path() / ("halvex-viewer-test-" + std::to_string(::getpid()));
    // The process id in the name keeps test runs going on at the same time out of each other's
    // files.
    std::filesystem::create_directories(folder);
    auto database = (folder / "service.db").string();
    { test::ServiceProcess created({"--database", database}); }
    // The service above ran briefly on this path so that the database exists before the account is
    // added; the next one then starts with the account in place.
    test::addAccount(database, "Ana", "ana@example.com", "cavalo correto bateria");
    test::ServiceProcess withAccounts({"--database", database});
    // The file ends in a newline that the account's password lacks, so this sign-in works only if
    // the viewer drops the line end.
    std::ofstream(folder / "right") << "cavalo correto bateria\n";
    std::ofstream(folder / "wrong") << "not the password\n";
    EXPECT_EQ(viewerExit({"--service", withAccounts.url(), "--sign-in-email", "ana@example.com",
                          "--sign-in-password-file", (folder / "right").string()}),
              4)
        << "signed in; the account has no computer online";
    EXPECT_EQ(viewerExit({"--service", withAccounts.url(), "--sign-in-email", "ana@example.com",
                          "--sign-in-password-file", (folder / "wrong").string()}),
              3);
    // A password file that cannot be read counts as a failed sign-in, 3, whereas leaving the
    // option out is a usage error, 2.
    EXPECT_EQ(viewerExit({"--service", withAccounts.url(), "--sign-in-email", "ana@example.com",
                          "--sign-in-password-file", (folder / "missing").string()}),
              3);
    std::filesystem::remove_all(folder);

    // No e-mail or password is given from here on; the service approves the sign-in itself, so the
    // viewer gets past status 3.
    test::ServiceProcess service({"--auto-approve"});
    EXPECT_EQ(viewerExit({"--service", service.url()}), 4) << "the account has no computer online";
    EXPECT_EQ(viewerExit({"--service", service.url(), "--invite", "ABCDEFGH2345"}), 4)
        << "unknown invitation";
}

}  // namespace
}  // namespace halvex
