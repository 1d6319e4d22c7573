/*
 * Records from PulseAudio on a thread of its own and passes the samples on in payloads of a fixed
 * size. The constructor opens the stream and then starts the thread, which reads and delivers
 * until the destructor raises the stop flag or a read fails. A failure to open is thrown to the
 * caller, while a later one goes to the failure callback and ends the loop.
 */
#include "tools/viewer/window/MicrophoneCapture.h"

#include <pulse/error.h>

#include <bit>
#include <iostream>
#include <stdexcept>
#include <string>

namespace halvex::viewer {

namespace {

// The audio server's reason in Portuguese; its own words go to standard error.
std::string audioReason(int error) {
    switch (error) {
        case PA_ERR_CONNECTIONREFUSED:
            return "o servidor de áudio recusou a conexão (ou não está em execução)";
        case PA_ERR_CONNECTIONTERMINATED:
            return "o servidor de áudio encerrou a conexão";
        case PA_ERR_TIMEOUT:
            return "o servidor de áudio não respondeu a tempo";
        case PA_ERR_NOENTITY:
            return "não há dispositivo de entrada";
        case PA_ERR_ACCESS:
            return "permissão negada pelo servidor de áudio";
        default:
            return "erro do servidor de áudio";
    }
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "samples are sent as they are recorded");

MicrophoneCapture::MicrophoneCapture(std::function<void(Bytes)> samples,
                                     std::function<void(std::string)> failed)
    : samples_(std::move(samples)), failed_(std::move(failed)) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, sampleRate, 1};
    // Small fragments, so that each payload leaves as soon as it is recorded and stopping is quick.
    const pa_buffer_attr buffer{.maxlength = std::uint32_t(-1),
                                .tlength = std::uint32_t(-1),
                                .prebuf = std::uint32_t(-1),
                                .minreq = std::uint32_t(-1),
                                .fragsize = samplesPerPayload * 4};
    int error = 0;
    recorder_ = pa_simple_new(nullptr, "halvex-viewer", PA_STREAM_RECORD, nullptr, "Microfone", &format,
                              nullptr, &buffer, &error);
    if (!recorder_) {
        std::cerr << "halvex-viewer: pa_simple_new: " << pa_strerror(error) << std::endl;
        throw std::runtime_error(
            "Não foi possível abrir o microfone deste computador: " + audioReason(error) + ".");
    }
    // Started last, because the loop reads from recorder_ at once. When opening throws, there is
    // no thread to join.
    thread_ = std::thread([this] { recordLoop(); });
}

MicrophoneCapture::~MicrophoneCapture() {
    stopping_ = true;
    // The loop looks at the flag between reads, so this waits for the read under way. The stream
    // is freed only afterwards, since that read still uses it. A callback must not destroy this
    // object, because the thread cannot join itself.
    thread_.join();
    pa_simple_free(recorder_);
}

void MicrophoneCapture::recordLoop() {
    while (!stopping_) {
        // 480 samples of 4 bytes make 1920 bytes. Each round needs a new buffer because the last
        // one was moved to the callback.
        Bytes payload(samplesPerPayload * 4);
        int error = 0;
        if (pa_simple_read(recorder_, payload.data(), payload.size(), &error) < 0) {
            std::cerr << "halvex-viewer: pa_simple_read: " << pa_strerror(error) << std::endl;
            failed_("O microfone deste computador parou: " + audioReason(error) + ".");
            return;
        }
        samples_(std::move(payload));
    }
}

}  // namespace halvex::viewer
