#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/platform/PixelBuffer.h"

namespace halvex::test {

// The folder of the session that gnome-session.sh started; empty outside one.
std::filesystem::path sessionFolder();
std::string fileText(const std::filesystem::path& file);

// The virtual monitor's picture as full-range grey, taken by another consumer of the same screen cast
// (GStreamer's PipeWire source) into `file`; empty when it cannot be taken.
std::vector<std::uint8_t> referenceLuma(const std::filesystem::path& file);
// The peak signal-to-noise ratio in dB of a picture against `reference`: full-range grey, or the
// video-range luma of a captured frame. 0 when the sizes differ.
double psnr(const std::vector<std::uint8_t>& reference, const std::vector<std::uint8_t>& grey);
double psnr(const std::vector<std::uint8_t>& reference, const PixelBuffer& frame);

// The keysyms of the keys pressed in a wev log, modifiers left out, separated by spaces.
std::string pressedKeysyms(const std::string& log);
// The text that `keysyms`, as pressedKeysyms lists them, type in a client that composes dead keys with
// the compose table of the locale in LANG, as toolkits do; empty when there is no such table.
std::string composedText(const std::string& keysyms);

}  // namespace halvex::test
