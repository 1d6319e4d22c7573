/*
 * Keeps the desktop's autostart entry in step with the user's choice to start at login. The choice
 * lives in the settings and the entry is a file derived from it: `set` changes both, `apply` only
 * writes the file again from the stored choice or its default. A failed write is reported by the
 * return value of `set`.
 */
#include "app/ui/LoginItem.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "app/base/Log.h"

namespace halvex {

namespace {

// A desktop entry's Exec argument: quoted, with the characters that are special inside quotes escaped
// and a literal percent sign doubled.
std::string execArgument(const std::string& text) {
    // Two backslashes go before a special character because the entry is unescaped twice, first as
    // a string value and then as a quoted argument: `/opt/5%$x` becomes `"/opt/5%%\\$x"`.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += "\\\\";
        }
        if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

LoginItem::LoginItem(std::shared_ptr<Settings> defaults, std::filesystem::path program)
    : defaults_(std::move(defaults)), program_(std::move(program)) {}

std::filesystem::path LoginItem::entryPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path folder;
    // A relative path is ignored, as if the variable were not set. Without a usable folder the
    // path is empty, and `write` then returns false.
    if (config && *config == '/') {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        folder = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    return folder / "autostart/halvex-remote.desktop";
}

std::string LoginItem::entryText(const std::filesystem::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Halvex Remote\n"
           "Comment=Deixa este computador disponível para o iPad ao iniciar a sessão\n"
           "Exec=" +
           execArgument(program.string()) +
           "\n"
           "Icon=halvex-remote\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool LoginItem::enabled(bool signedIn) const {
    // Until the user has chosen, the answer follows the sign-in.
    return defaults_->boolean(key).value_or(signedIn);
}

bool LoginItem::set(bool on) {
    // The file comes first, so a failed write leaves the stored choice as it was.
    if (!write(on)) {
        return false;
    }
    defaults_->setBool(key, on);
    return true;
}

void LoginItem::apply(bool signedIn) {
    // Nothing is stored here, so a default stays a default. Writing again also brings the entry up
    // to date with the current program path.
    write(enabled(signedIn));
}

bool LoginItem::write(bool on) const {
    auto path = entryPath();
    if (path.empty()) {
        return false;
    }
    std::error_code error;
    if (!on) {
        // Removing an entry that does not exist is no error, so switching off twice succeeds.
        std::filesystem::remove(path, error);
        return !error;
    }
    std::filesystem::create_directories(path.parent_path(), error);
    // The text goes to a file beside the entry and is then renamed over it, so a failed write
    // leaves the old entry whole. A folder that could not be created shows up as a failed flush.
    auto temporary = path;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << entryText(program_);
        if (!out.flush()) {
            Log::error(LogCategory::general, "Não foi possível gravar " + temporary.string() + ".");
            return false;
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        Log::error(LogCategory::general, "Não foi possível gravar " + path.string() + ".");
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace halvex
