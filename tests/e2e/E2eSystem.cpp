/*
 * Builds the processes of one end-to-end test around one temporary folder. The service is told the
 * relay's address, if there is a relay, and the host is started last with the address that
 * serviceUrl() gives. The host, the viewers and the host commands write their standard output to
 * log files in files of their own, and waiting for the host means reading its log again until the
 * expected line turns up. Restarts keep the service's port and the host's home folder, so the
 * other processes find both where they were.
 */
#include "E2eSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

#include "support/WaitUntil.h"

namespace halvex::test {

namespace fs = std::filesystem;

namespace {

// A file descriptor for a child's standard output; the child keeps its own copy.
struct OutputFile {
    explicit OutputFile(const fs::path& path) : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) {
        if (fd < 0) {
            throw std::runtime_error("cannot create " + path.string());
        }
    }
    ~OutputFile() { ::close(fd); }
    int fd;
};

// The folder of one system, made before the service that keeps its state there.
fs::path makeRoot() {
    char pattern[] = "/tmp/halvex-e2e-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("no temporary folder");
    }
    fs::path root = pattern;
    for (const auto* folder : {"home/Downloads", "home/.config", "home/.local/share", "runtime", "inbox"}) {
        fs::create_directories(root / folder);
    }
    return root;
}

}  // namespace

// Random bytes, so that a dropped or reordered chunk cannot go unnoticed.
fs::path randomFile(const fs::path& path, std::size_t size) {
    // The seed is the size, so a run can be repeated. Two files of the same size hold the same
    // bytes; a test that must tell two files apart gives them different sizes.
    std::mt19937_64 generator(size);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A file that is missing or cannot be opened reads as empty text, so callers can poll a log before
// it exists.
std::string fileText(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

// Members are initialised in the order the class declares them, whatever this list says:
// serviceOptions() reads serviceExtras_, root and links, so these three must stay declared before
// service.
E2eSystem::E2eSystem(bool nestedScreen, std::vector<std::string> hostOptions, int screenWidth,
                     int screenHeight, std::vector<ShapingRelay::Rule> shaping,
                     std::vector<std::string> serviceOptions,
                     const std::function<void(const fs::path&)>& beforeHost)
    : serviceExtras_(std::move(serviceOptions)),
      root(makeRoot()),
      xvfb(screenWidth, screenHeight),
      links(shaping.empty() ? nullptr : std::make_unique<ShapingRelay>(std::move(shaping))),
      service(this->serviceOptions()),
      hostOptions_(std::move(hostOptions)) {
    // The service's options name the relay, so the relay is made first and learns its target only
    // here, once the port is known: a URL ending in ":8080" gives 8080.
    if (links) {
        links->setTarget(
            static_cast<std::uint16_t>(std::stoi(service.url().substr(service.url().rfind(':') + 1))));
    }
    fs::permissions(root / "runtime", fs::perms::owner_all);
    if (nestedScreen && !(nested_ = std::make_unique<NestedXServer>())->started()) {
        throw std::runtime_error("Xephyr did not start");
    }
    if (beforeHost) {
        beforeHost(root);
    }
    startHost();
}

std::vector<std::string> E2eSystem::hostArguments() const {
    std::vector<std::string> arguments{HALVEX_HOST_PROGRAM, "--headless", "--service",
                                       serviceUrl(),        "--browser",  HALVEX_DEV_BROWSER};
    if (signInOnStart) {
        arguments.push_back("--sign-in");
    }
    arguments.insert(arguments.end(), hostOptions_.begin(), hostOptions_.end());
    return arguments;
}

void E2eSystem::startHost() {
    // Opening the log empties it, so the wait below is met by a line of the host started here, not
    // by one its predecessor left.
    OutputFile output(root / "host.log");
    host_ = std::make_unique<ChildProcess>(hostArguments(), environment(), output.fd);
    if (!hostPrinted("status: Disponível pela internet", std::chrono::seconds(60))) {
        throw std::runtime_error("the host did not become available:\n" + fileText(root / "host.log"));
    }
}

std::unique_ptr<ChildProcess> E2eSystem::startAnotherHost(const std::string& folder) {
    for (const auto* made : {"home/Downloads", "home/.config", "home/.local/share", "runtime"}) {
        fs::create_directories(root / folder / made);
    }
    // Runtime folders are for their owner alone, so the mode is set before the host starts.
    fs::permissions(root / folder / "runtime", fs::perms::owner_all);
    const auto log = root / folder / "host.log";
    OutputFile output(log);
    auto host = std::make_unique<ChildProcess>(hostArguments(), environment(folder), output.fd);
    if (!waitUntil(
            [&] { return fileText(log).find("\nstatus: Disponível pela internet\n") != std::string::npos; },
            std::chrono::seconds(60))) {
        throw std::runtime_error("the second host did not become available:\n" + fileText(log));
    }
    return host;
}

// The signal has to be one that ends the host: without `reapFirst`, waitid blocks for as long as
// the process lives.
void E2eSystem::restartHost(int signal, bool reapFirst) {
    ::kill(host_->pid(), signal);
    if (reapFirst) {
        host_->wait(std::chrono::seconds(10));
        host_.reset();
        startHost();
        return;
    }
    // Ended, its descriptors closed, but not reaped: its number still names a process.
    siginfo_t info{};
    ::waitid(P_PID, host_->pid(), &info, WEXITED | WNOWAIT);
    // Moved out because startHost() assigns a new process to host_, which would destroy this
    // object while its process must stay unreaped.
    auto ended = std::move(host_);
    startHost();
    ended->wait(std::chrono::seconds(10));
}

E2eSystem::~E2eSystem() {
    clients_.clear();
    host_.reset();
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::vector<std::string> E2eSystem::serviceOptions() const {
    std::vector<std::string> options{"--auto-approve", "--user", "1:Demo:demo@halvex.test", "--state",
                                     (root / "service.json").string()};
    if (links) {
        // Addresses the service hands out name the relay, which the host and the viewer reach it through.
        options.insert(options.end(), {"--issuer", links->url()});
    }
    options.insert(options.end(), serviceExtras_.begin(), serviceExtras_.end());
    return options;
}

void E2eSystem::restartService(bool freshDatabase) {
    // The new service must take the same port, since the running host and the relay's target still
    // hold the old address.
    auto port = service.url().substr(service.url().rfind(':') + 1);
    service.process().stop();
    if (freshDatabase) {
        for (const auto& entry : fs::directory_iterator(root)) {
            if (entry.path().filename().string().starts_with("service.json")) {
                fs::remove(entry.path());
            }
        }
    }
    auto options = serviceOptions();
    options.insert(options.end(), {"--port", port});
    service = ServiceProcess(options);
}

std::vector<std::string> E2eSystem::environment(const fs::path& folder) const {
    // An empty `folder` adds nothing, so the first host lives in root/home; "second" gives
    // root/second/home.
    auto home = root / folder / "home";
    return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "XDG_DATA_HOME=" + (home / ".local/share").string(),
            "XDG_RUNTIME_DIR=" + (root / folder / "runtime").string(),
            "XDG_DOWNLOAD_DIR=" + (home / "Downloads").string(),
            // No session bus: the account goes to the file store, not to a keyring that may prompt.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string(),
            // dev-browser hands the callback to the halvex-remote it finds first on PATH.
            "PATH=" + fs::path(HALVEX_HOST_PROGRAM).parent_path().string() + ":" + std::getenv("PATH")};
}

E2eSystem::Run E2eSystem::viewer(std::vector<std::string> options, std::chrono::seconds limit) {
    auto log = root / ("viewer-" + std::to_string(runs_++) + ".log");
    Run run;
    // The process object is a temporary that goes at the end of this statement, so a viewer that
    // outlasts `limit` is stopped before its log is read.
    run.status = startViewer(std::move(options), log)->wait(limit);
    run.output = fileText(log);
    return run;
}

std::unique_ptr<ChildProcess> E2eSystem::startViewer(std::vector<std::string> options, const fs::path& log) {
    options.insert(options.begin(), {HALVEX_VIEWER_PROGRAM, "--service", serviceUrl()});
    OutputFile output(log);
    return std::make_unique<ChildProcess>(options, std::vector<std::string>{}, output.fd);
}

E2eSystem::Run E2eSystem::host(std::vector<std::string> arguments, std::chrono::seconds limit) {
    arguments.insert(arguments.begin(), HALVEX_HOST_PROGRAM);
    auto log = root / ("command-" + std::to_string(runs_++) + ".log");
    Run run;
    {
        // The inner block destroys the command and closes the descriptor before the log is read.
        OutputFile output(log);
        ChildProcess command(arguments, environment(), output.fd);
        run.status = command.wait(limit);
    }
    run.output = fileText(log);
    return run;
}

// The wait ends when `typed` exists, so each scene needs a new path: a file left by an earlier
// scene would end it at once.
void E2eSystem::startScene(const fs::path& typed) {
    startClient({"xterm", "-geometry", "80x20+0+0", "-e", HALVEX_DEMO_SCENE, typed.string()});
    if (!waitUntil([&] { return fs::exists(typed); }, std::chrono::seconds(10))) {
        throw std::runtime_error("the demo scene did not start");
    }
}

// The newline put in front lets the log's first line match, and the one after `line` rules out a
// line still being written. Earlier output counts too, so a line printed long ago succeeds at
// once.
bool E2eSystem::hostPrinted(const std::string& line, std::chrono::seconds limit) {
    return waitUntil(
        [&] { return ("\n" + fileText(root / "host.log")).find("\n" + line + "\n") != std::string::npos; },
        limit);
}

void E2eSystem::startClient(std::vector<std::string> argv) {
    clients_.push_back(std::make_unique<ChildProcess>(std::move(argv), environment()));
}

}  // namespace halvex::test
