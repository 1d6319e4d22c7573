/*
 * Has grim save a PNG and ffmpeg unpack it to one grey byte a pixel, then returns the file's
 * bytes; && makes a failure of either command give an empty result.
 */
#include "SwayReference.h"

#include <cstdlib>
#include <string>

#include "WaylandSessionFiles.h"

namespace halvex::test {

std::vector<std::uint8_t> swayReferenceLuma(const std::filesystem::path& file) {
    auto png = file;
    png.replace_extension(".png");
    std::string command = "grim -t png " + png.string() + " && ffmpeg -v error -y -i " + png.string() +
                          " -f rawvideo -pix_fmt gray " + file.string();
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    auto text = fileText(file);
    return {text.begin(), text.end()};
}

}  // namespace halvex::test
