#pragma once

#include <QSettings>

#include <optional>
#include <string>

#include "app/platform/Settings.h"

namespace halvex {

// User defaults on QSettings in the INI file $XDG_CONFIG_HOME/halvex-remote/halvex-remote.conf.
class QtSettings final : public Settings {
  public:
    QtSettings();

    std::int64_t integer(std::string_view key) override;
    std::optional<bool> boolean(std::string_view key) override;
    void setInteger(std::string_view key, std::int64_t value) override;
    void setBool(std::string_view key, bool value) override;
    // The stored text; none when the key is absent or holds something else.
    std::optional<std::string> string(std::string_view key);
    void setString(std::string_view key, const std::string& value);

  private:
    QSettings settings_;
};

}  // namespace halvex
