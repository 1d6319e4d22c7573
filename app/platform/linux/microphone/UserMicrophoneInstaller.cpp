/*
 * Installs a packaged audio host for one user and gets systemd to run it. install() unpacks the
 * package into a scratch folder, place() renames the files into the prefix and adapts the unit,
 * and start() then has systemd load, enable and restart it. Steps that fail come back as a
 * sentence for the user, and nullopt means success; place() throws instead, and install() turns
 * its exceptions into such sentences. start() can also be called alone, but it needs the unit to
 * be in place already.
 */
#include "app/platform/linux/microphone/UserMicrophoneInstaller.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/base/FailureReason.h"
#include "app/base/Log.h"
#include "app/platform/linux/microphone/ProgramRun.h"

namespace halvex {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr auto unit = "halvex-audio-host.service";

// Whether this user can write `path`, or make it in the nearest folder that exists.
bool writable(fs::path path) {
    std::error_code ignored;
    // Climbs to the nearest existing ancestor: when only /opt exists, /opt/a/b is judged by /opt.
    // A relative path of which nothing exists shrinks to empty and gives false.
    while (!path.empty() && !fs::exists(path, ignored)) {
        path = path.parent_path();
    }
    return !path.empty() && ::access(path.c_str(), W_OK) == 0;
}

fs::path environmentFolder(const char* name, const fs::path& fallback) {
    const char* value = std::getenv(name);
    // A relative or empty value counts as unset, so the folders built on the result stay absolute.
    return value && *value == '/' ? fs::path(value) : fallback;
}

// The packaged unit names the package's /usr; unpacked for this user, the programs are under `prefix`.
std::string unitFor(const fs::path& packaged, const fs::path& prefix) {
    std::ifstream in(packaged);
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
        // Only lines that begin with ExecStart= are rewritten; a /usr/ anywhere else in the unit
        // is copied as it is.
        if (line.starts_with("ExecStart=")) {
            for (auto at = line.find("/usr/"); at != std::string::npos; at = line.find("/usr/", at)) {
                const auto replacement = prefix.string() + "/";
                line.replace(at, 5, replacement);
                // The search resumes after the inserted prefix, which may itself contain /usr/.
                // With the prefix /usr/local, /usr/bin/x becomes /usr/local/bin/x, and searching
                // from the same spot would match again without end.
                at += replacement.size();
            }
        }
        out << line << '\n';
    }
    return out.str();
}

// What systemd is told once the files are in place: read the new unit, and start it at every login and now.
const std::vector<std::vector<std::string>>& startSteps() {
    // The order matters: systemd has to reread its units before it acts on the new one. A restart
    // also starts a stopped service, and it makes a running one switch to the new program.
    static const std::vector<std::vector<std::string>> steps{
        {"daemon-reload"}, {"enable", unit}, {"restart", unit}};
    return steps;
}

// Removes the unpacking folder however the install ends.
struct Scratch {
    fs::path path;
    ~Scratch() {
        std::error_code ignored;
        // The error-code form keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path, ignored);
    }
};

// The Portuguese words of a file operation's errno.
std::string reason(const std::error_code& error) {
    return failureReason(boost::system::error_code(error.value(), boost::system::generic_category()));
}

// Sets the program's own output apart as a last paragraph, or adds nothing when it printed none.
std::string said(const ProgramRun& run) {
    return run.output.empty() ? std::string() : "\n\n" + run.output;
}

}  // namespace

UserMicrophoneInstaller::UserMicrophoneInstaller(Executor io, Places places)
    : io_(std::move(io)), places_(std::move(places)) {}

UserMicrophoneInstaller::Places UserMicrophoneInstaller::forThisUser() {
    const fs::path home = environmentFolder("HOME", "/");
    const fs::path built = HALVEX_PREFIX;
    const auto prefix = writable(built) ? built : home / ".local";
    // For these two prefixes the unit stays beside the programs, under lib/systemd/user. Any other
    // prefix uses the user's data folder, by default ~/.local/share/systemd/user.
    if (prefix == "/usr" || prefix == "/usr/local") {
        return {prefix, prefix / "lib/systemd/user"};
    }
    return {prefix, environmentFolder("XDG_DATA_HOME", home / ".local/share") / "systemd/user"};
}

fs::path UserMicrophoneInstaller::bundle() const {
    return places_.prefix / "lib/halvex-remote/HalvexRemoteMicrophone.driver";
}

asio::awaitable<std::optional<std::string>> UserMicrophoneInstaller::install(fs::path package) {
    const auto name = "“" + package.filename().string() + "”";
    if (!fs::is_regular_file(package)) {
        co_return "O pacote " + name + " não foi encontrado em " + package.parent_path().string() + ".";
    }
    // Unpacked beside the bundle's place, so that every file moves into place by a rename.
    std::error_code failed;
    fs::create_directories(bundle().parent_path(), failed);
    // mkdtemp replaces the six X's in this very buffer, so afterwards `folder` names the directory
    // it made.
    std::string folder = (bundle().parent_path() / ".instalando-XXXXXX").string();
    if (failed || !::mkdtemp(folder.data())) {
        co_return "Não foi possível gravar em " + bundle().parent_path().string() + ": " +
            reason(failed ? failed : std::error_code(errno, std::generic_category())) + ".";
    }
    // From here on each way out removes the folder, co_return and exceptions included, because the
    // coroutine destroys its locals.
    const Scratch scratch{folder};
    const auto unpacked = scratch.path / "pacote";
    std::vector<std::string> extract{"-x", package.string(), unpacked.string()};
    auto unpacking = co_await ProgramRun::run(io_, "dpkg-deb", std::move(extract));
    // Tested before succeeded(), because an absent status is no success either and the next branch
    // dereferences it.
    if (!unpacking.status) {
        co_return "O programa dpkg-deb, que abre o pacote do microfone, não foi encontrado (pacote dpkg).";
    }
    if (!unpacking.succeeded()) {
        Log::error(LogCategory::general, "dpkg-deb -x " + package.string() + " falhou (código " +
                                             std::to_string(*unpacking.status) + "): " + unpacking.output);
        co_return "O pacote " + name + " não pôde ser aberto." + said(unpacking);
    }
    try {
        place(unpacked);
    } catch (const fs::filesystem_error& error) {
        Log::error(LogCategory::general, "Instalação do microfone: " + std::string(error.what()));
        co_return "Não foi possível instalar o microfone remoto em " + places_.prefix.string() + ": " +
            reason(error.code()) + ".";
    } catch (const std::invalid_argument&) {
        co_return "O pacote " + name + " não contém o microfone remoto.";
    }
    Log::info(LogCategory::general, "Microfone remoto instalado em " + places_.prefix.string() +
                                        ", com a unidade em " + places_.units.string() + ".");
    // The files are already in place, so a failure here leaves them installed and start() can be
    // tried again without unpacking.
    co_return co_await start();
}

asio::awaitable<std::optional<std::string>> UserMicrophoneInstaller::start() {
    for (const auto& step : startSteps()) {
        // The first failing step ends the sequence, and its sentence becomes the result.
        if (auto problem = co_await systemctl(step)) {
            co_return problem;
        }
    }
    co_return std::nullopt;
}

// Uses up `unpacked`: the program and the driver are moved out, not copied, so another call needs
// a fresh unpacking. The unit goes last, so a new one appears only once the program and driver it
// relies on are there.
void UserMicrophoneInstaller::place(const fs::path& unpacked) const {
    const auto program = unpacked / "usr/bin/halvex-audio-host";
    const auto driver = unpacked / "usr/lib/halvex-remote/HalvexRemoteMicrophone.driver";
    const auto packagedUnit = unpacked / "usr/lib/systemd/user" / unit;
    // All three parts are checked before anything moves, so a package of something else leaves an
    // earlier installation as it was.
    if (!fs::is_regular_file(program) || !fs::is_directory(driver) || !fs::is_regular_file(packagedUnit)) {
        throw std::invalid_argument("not the microphone's package");
    }
    fs::create_directories(places_.prefix / "bin");
    fs::create_directories(places_.units);
    // A running audio host keeps the files it has open: each is replaced, never written over.
    fs::rename(program, places_.prefix / "bin/halvex-audio-host");
    if (fs::exists(bundle())) {
        // A rename cannot replace a folder that has files in it, so the old bundle first moves
        // into the scratch folder and is deleted with it when install() ends.
        fs::rename(bundle(), unpacked.parent_path() / "anterior");
    }
    fs::rename(driver, bundle());
    // Written under another name in the same folder and then renamed, so systemd cannot read a
    // half-written unit under the real name.
    const auto written = places_.units / (std::string(".") + unit);
    std::ofstream(written) << unitFor(packagedUnit, places_.prefix);
    // The temporary stream closed at the end of the statement above, so the size is final here. A
    // missing or empty file is reported as a filesystem_error, which install() words like a failed
    // rename.
    if (!fs::is_regular_file(written) || fs::file_size(written) == 0) {
        throw fs::filesystem_error("unit not written", written, std::make_error_code(std::errc::io_error));
    }
    fs::rename(written, places_.units / unit);
}

asio::awaitable<std::optional<std::string>> UserMicrophoneInstaller::systemctl(
    std::vector<std::string> arguments) const {
    // Inserted before `command` is put together, so that messages show what was run, such as
    // systemctl --user daemon-reload.
    arguments.insert(arguments.begin(), "--user");
    std::string command = "systemctl";
    for (const auto& argument : arguments) {
        command += " " + argument;
    }
    auto run = co_await ProgramRun::run(io_, "systemctl", arguments);
    if (!run.status) {
        co_return "O programa systemctl não foi encontrado: inicie " +
            (places_.prefix / "bin/halvex-audio-host").string() + " por conta própria.";
    }
    if (!run.succeeded()) {
        Log::error(LogCategory::general,
                   command + " falhou (código " + std::to_string(*run.status) + "): " + run.output);
        co_return "O systemctl não iniciou o serviço de áudio do microfone remoto, instalado em " +
            places_.prefix.string() + " (“" + command + "” terminou com o código " +
            std::to_string(*run.status) + ")." + said(run);
    }
    co_return std::nullopt;
}

std::shared_ptr<MicrophoneInstaller> makeMicrophoneInstaller(Executor io) {
    return std::make_shared<UserMicrophoneInstaller>(std::move(io), UserMicrophoneInstaller::forThisUser());
}

}  // namespace halvex
