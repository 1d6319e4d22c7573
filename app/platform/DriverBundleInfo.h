#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace halvex {

// Reads the information property list of an installed plug-in bundle.
class DriverBundleInfo {
  public:
    virtual ~DriverBundleInfo() = default;

    // The text value of "CFBundleVersion" in `bundle`/Contents/Info.plist; nothing when the file cannot be
    // read, is not a property list whose root is a dictionary, or holds no such text.
    virtual std::optional<std::string> bundleVersion(const std::filesystem::path& bundle) = 0;
};

std::shared_ptr<DriverBundleInfo> makeDriverBundleInfo();

}  // namespace halvex
