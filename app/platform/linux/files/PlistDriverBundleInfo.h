#pragma once

#include "app/platform/DriverBundleInfo.h"

namespace halvex {

// Reads XML property lists with libxml2; never loads external entities or DTDs.
class PlistDriverBundleInfo : public DriverBundleInfo {
  public:
    std::optional<std::string> bundleVersion(const std::filesystem::path& bundle) override;
};

}  // namespace halvex
