#pragma once

#include <filesystem>

#include "app/platform/Workspace.h"

namespace halvex {

// The desktop URL opener (QDesktopServices), and Finder's reveal through org.freedesktop.FileManager1.
class QtWorkspace final : public Workspace {
  public:
    bool open(std::string_view url) override;
    // Opens `file`'s folder with the file selected, or the folder alone when no file manager answers.
    bool reveal(const std::filesystem::path& file);
};

}  // namespace halvex
