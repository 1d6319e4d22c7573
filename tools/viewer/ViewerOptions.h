#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/base/ProgramHelp.h"

namespace halvex::viewer {

struct ViewerOptions {
    std::string service = "http://127.0.0.1:8765";
    // "owner", "legacy" (needs `pairing`) or "guest" (needs `invite` and `password`).
    std::string kind = "owner";
    std::optional<std::string> mac;
    // The account's e-mail and the file whose first line is its password, for a service that asks for one;
    // without them the sign-in page must answer at once (--auto-approve).
    std::optional<std::string> signInEmail;
    std::optional<std::filesystem::path> signInPasswordFile;
    std::optional<std::string> pairing;
    std::optional<std::string> invite;
    std::string password;
    int frames = 0;
    std::optional<std::string> savePng;
    std::optional<std::pair<double, double>> click;
    std::optional<std::string> type;
    std::optional<std::uint16_t> key;
    std::optional<std::string> clipboardSet;
    bool clipboardGet = false;
    // Owner sessions only: a file to send, and the folder that takes the host's files (one is awaited).
    std::optional<std::filesystem::path> sendFile;
    std::optional<std::filesystem::path> acceptFiles;
    // A sine tone of this frequency played into the host's virtual microphone.
    std::optional<double> microphoneSine;
    // Received system audio: saved as a 48 kHz stereo float WAV file, played on this computer's audio server,
    // awaited until this many seconds arrived, and a line per packet (and for the first microphone packet
    // sent) for delays measured outside.
    std::optional<std::filesystem::path> saveAudio;
    bool playAudio = false;
    double audioSeconds = 0;
    bool audioTimes = false;
    // Sent after the first `display` message; each `display` message is then printed with its fit.
    std::optional<std::pair<std::int64_t, std::int64_t>> viewport;
    // Awaited: a `display` message of another size than the first, with `click` sent again in its pixels
    // and this many frames decoded after it.
    std::optional<int> afterResize;
    bool stats = false;
    // A line per decoded frame with the monotonic clock's nanoseconds, for latency measured outside.
    bool frameTimes = false;
    // Stop answering heartbeats (to see the host end a silent session).
    bool silent = false;
    int timeoutSeconds = 60;
    // `--help` or `--version`: print and leave.
    bool help = false;
    bool version = false;

    // std::invalid_argument with a sentence naming the bad option. Also takes `--option=value`.
    static ViewerOptions parse(const std::vector<std::string>& arguments);
    static const ProgramHelp& description();
};

}  // namespace halvex::viewer
