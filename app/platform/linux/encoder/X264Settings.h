#pragma once

namespace halvex {

// What every compression session asks of libx264 beyond the compression properties, in one place so that
// the benches' ffmpeg anchors and encoder trials run exactly these. The fastest preset holds a 1080p frame
// well within its 33 ms at far less CPU than the slower ones, and at this bit rate a desktop loses no
// visible detail. Sliced threads (zero latency) split each frame so that it is done within the frame's own
// time; four slices kept the latency lowest on two cores and add little work on more. Scene cuts would add
// key frames beyond those of the interval and the forced ones; every full-screen change would make one.
struct X264Settings {
    static constexpr const char* preset = "ultrafast";
    static constexpr const char* tune = "zerolatency";
    static constexpr const char* profile = "baseline";
    static constexpr const char* params = "scenecut=0";
    static constexpr int threads = 4;
    // Without a rate buffer x264 spends the budget on the first frame of a change and starves the next; a
    // quarter second's buffer bounds what one frame (the key frame of every second) holds a link up.
    static constexpr int rateBufferPerSecond = 4;
};

}  // namespace halvex
