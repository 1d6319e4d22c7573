// The real halvex-remote binary, headless, against the real development service under a private Xvfb:
// sign-in through the scripted browser, commands over the local socket, hand-over and termination.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "service/ServiceProcess.h"
#include "support/ChildProcess.h"
#include "support/HeadlessChromium.h"
#include "support/WaitUntil.h"
#include "support/XvfbServer.h"

namespace halvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own display, service and set of home, configuration, data and runtime
// folders. The instance and the commands sent to it share `environment`, which is how they find
// each other, and they stay apart from a halvex-remote the user may be running.
class HeadlessBinaryTest : public ::testing::Test {
  protected:
    HeadlessBinaryTest() {
        std::string pattern = (fs::temp_directory_path() / "halvex-headless-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        for (auto sub : {"run", "config", "data", "home"}) {
            fs::create_directories(folder / sub);
        }
        // The runtime folder has to be accessible to its owner alone, as the XDG rules ask of
        // XDG_RUNTIME_DIR.
        fs::permissions(folder / "run", fs::perms::owner_all);
        // DISPLAY is not listed because XvfbServer sets it for the test process. A test that needs
        // other variables appends them before it starts the instance.
        environment = {
            "XDG_RUNTIME_DIR=" + (folder / "run").string(), "XDG_CONFIG_HOME=" + (folder / "config").string(),
            "XDG_DATA_HOME=" + (folder / "data").string(), "HOME=" + (folder / "home").string(),
            // No session bus: the keychain is the file store, as on an unattended machine.
            "DBUS_SESSION_BUS_ADDRESS=disabled:",
            "PATH=" + fs::path(HALVEX_REMOTE_PROGRAM).parent_path().string() + ":" + std::getenv("PATH")};
    }

    ~HeadlessBinaryTest() override {
        // The instance goes before the folder that holds its files.
        instance.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Starts the instance with its standard output in a file of the test folder.
    void startInstance(std::vector<std::string> options) {
        // O_TRUNC empties the file for each start, so after a restart `instanceSays` cannot match
        // a line left by the previous run.
        int out = ::open((folder / "instance.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> argv{HALVEX_REMOTE_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        // The new process is started before the old object is released, so a test that starts
        // twice must first have ended the first instance and waited for it.
        instance = std::make_unique<ChildProcess>(argv, environment, out);
        ::close(out);
    }

    std::string instanceOutput() const {
        std::ifstream in(folder / "instance.out");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Searches everything printed since the start, so a line that appeared earlier matches at
    // once. It shows that the line was printed, not that it is still the latest state.
    bool instanceSays(const std::string& line, std::chrono::seconds limit = 30s) {
        return test::waitUntil([&] { return instanceOutput().find(line) != std::string::npos; }, limit);
    }

    // Runs a second halvex-remote with `options` and returns its exit status and output.
    std::pair<int, std::string> command(std::vector<std::string> options) {
        // One file serves each command in turn and is emptied every time, so commands must run one
        // after another.
        auto out = folder / "command.out";
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> argv{HALVEX_REMOTE_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        ChildProcess process(argv, environment, fd);
        ::close(fd);
        auto status = process.wait(30s);
        std::ifstream in(out);
        std::ostringstream text;
        text << in.rdbuf();
        // A command still running after 30 seconds gives -1, which no test expects as a status.
        return {status.value_or(-1), text.str()};
    }

    // The display and the service are declared before `instance`, so they exist before the
    // constructor's body runs and are destroyed after the instance that uses them.
    XvfbServer xvfb;
    ServiceProcess service{{"--auto-approve"}};
    fs::path folder;
    std::vector<std::string> environment;
    std::unique_ptr<ChildProcess> instance;
};

TEST_F(HeadlessBinaryTest, SignsInServesCommandsHandsOverAndStopsCleanly) {
    startInstance({"--headless", "--service", service.url(), "--sign-in", "--browser", HALVEX_DEV_BROWSER});
    ASSERT_TRUE(instanceSays("status: Disponível pela internet")) << instanceOutput();
    EXPECT_NE(instanceOutput().find("account: "), std::string::npos);

    auto [statusCode, status] = command({"--status"});
    EXPECT_EQ(statusCode, 0);
    EXPECT_NE(status.find("status: Disponível pela internet"), std::string::npos) << status;

    auto [inviteCode, invite] = command({"--invite"});
    EXPECT_EQ(inviteCode, 0);
    // Twelve and then sixteen characters of the base32 alphabet, which has the digits 2 to 7 but
    // not 0, 1, 8 or 9, followed by two pairs of digits with a colon between them.
    EXPECT_TRUE(std::regex_search(invite, std::regex("invite: [A-Z2-7]{12} [A-Z2-7]{16} [0-9]{2}:[0-9]{2}")))
        << invite;
    auto [revokeCode, revoked] = command({"--revoke-invite"});
    EXPECT_EQ(revokeCode, 0) << revoked;
    EXPECT_NE(revoked.find("invite: Convite revogado.\n"), std::string::npos) << revoked;

    // A second start hands its arguments to the running instance and leaves.
    auto [secondCode, second] = command({"--headless", "--service", service.url()});
    EXPECT_EQ(secondCode, 0) << second;
    // The second process has left with 0 while the first still runs, so the arguments were handed
    // over and did not replace the instance.
    EXPECT_TRUE(instance->running());

    // `--stop` ends the availability, not the process, which is why the instance is still there to
    // receive the signal below.
    auto [stopCode, stopped] = command({"--stop"});
    EXPECT_EQ(stopCode, 0);
    EXPECT_NE(stopped.find("status: Desligado"), std::string::npos) << stopped;

    // Kept for the check of the process group below, where the same number is negated.
    pid_t group = instance->pid();
    ::kill(group, SIGTERM);
    // The wait must come before the group is checked: a process that has ended but has not been
    // waited for still counts as a member.
    EXPECT_EQ(instance->wait(15s), 0);
    // Nothing it started outlives it.
    EXPECT_EQ(::kill(-group, 0), -1);
    // Signal 0 sends nothing and just asks whether the group exists; ESRCH answers that no member
    // is left.
    EXPECT_EQ(errno, ESRCH);
}

// The browser sign-in against a service that asks for a password: its real page in headless Chromium, the
// form filled and submitted there, its answer handed to the host, which becomes available.
TEST_F(HeadlessBinaryTest, TheServicePageSignsInThroughChromiumAndTheHostBecomesAvailable) {
    if (!HeadlessChromium::available()) {
        GTEST_SKIP() << "chromium is not installed";
    }
    // The service runs twice on the same database: the first run creates it and ends with its
    // block, the account is added while no service has it open, and the second run serves it.
    auto database = (folder / "service.db").string();
    { ServiceProcess created({"--database", database}); }
    addAccount(database, "Ana Lima", "ana@example.com", "cavalo correto bateria");
    ServiceProcess accounts({"--database", database});
    // A stand-alone script plays the browser: it stores the address it is given in `opened`, and
    // the test opens that address in Chromium itself.
    auto browser = folder / "browser";
    auto opened = folder / "opened";
    {
        // The block closes the script before it is started, since Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream script(browser);
        // The address is written to a `.part` file and then renamed, so once `opened` exists it is
        // complete. `printf %s` adds no newline that would end up in the address.
        script << "#!/bin/sh\nprintf %s \"$1\" > '" << opened.string() << ".part' && mv '" << opened.string()
               << ".part' '" << opened.string() << "'\n";
    }
    fs::permissions(browser, fs::perms::owner_all);
    startInstance({"--headless", "--service", accounts.url(), "--sign-in", "--browser", browser.string()});
    ASSERT_TRUE(waitUntil([&] { return fs::exists(opened); }, 30s)) << instanceOutput();
    std::ifstream in(opened);
    std::string address((std::istreambuf_iterator<char>(in)), {});

    HeadlessChromium chromium;
    // Set before the form is sent, so that the redirect to the application's own scheme is caught
    // here and can be read, instead of being followed by Chromium.
    chromium.holdResponses(accounts.url() + "/halvex-remote/oauth/callback?*");
    chromium.navigate(address);
    EXPECT_EQ(chromium.evaluate("document.querySelector('h1').textContent"), "Entrar no Halvex Remote");
    // The empty string at the end is the script's result, so that `evaluate` has a plain text to
    // return.
    chromium.evaluate(
        "document.getElementById('email').value = 'ana@example.com';"
        "document.getElementById('password').value = 'cavalo correto bateria'; ''");
    chromium.screenshot(fs::path(HALVEX_BUILD_DIR) / "sign-in-page.png");
    chromium.evaluate("document.querySelector('button[value=approve]').click(); ''");
    auto location = chromium.heldLocation();
    ASSERT_TRUE(location.starts_with("com.halvexremote.auth://finished?code=")) << location;

    // Passes the answer on as the desktop would: the installed handler entry runs `halvex-remote
    // --open-url` with the address, and that second process gives it to the waiting instance.
    auto [handed, output] = command({"--open-url", location});
    EXPECT_EQ(handed, 0) << output;
    // The command returning 0 does not mean that the sign-in has finished, so the status is waited
    // for.
    EXPECT_TRUE(instanceSays("status: Disponível pela internet")) << instanceOutput();
    EXPECT_NE(instanceOutput().find("account: ana@example.com"), std::string::npos) << instanceOutput();
}

TEST_F(HeadlessBinaryTest, TerminationWhileTheBrowserSignInWaitsEndsCleanly) {
    // The browser opens and never calls back, so the sign-in waits for its answer once it has opened.
    auto browser = folder / "browser";
    auto opened = folder / "opened";
    {
        std::ofstream script(browser);
        // No rename is needed here, because the test looks only at whether the file exists and
        // never reads it.
        script << "#!/bin/sh\necho \"$1\" > '" << opened.string() << "'\n";
    }
    fs::permissions(browser, fs::perms::owner_all);
    startInstance({"--headless", "--service", service.url(), "--sign-in", "--browser", browser.string()});
    ASSERT_TRUE(instanceSays("status: Desligado")) << instanceOutput();
    // The signal must arrive while the sign-in is pending, so the test waits until the browser has
    // really been opened.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(opened); }, 30s)) << instanceOutput();
    ::kill(instance->pid(), SIGTERM);
    // A pending sign-in must neither hold up the exit nor turn it into a failure.
    EXPECT_EQ(instance->wait(15s), 0);
}

// A command that could not act says why and exits with 1; options it does not know, with 2.
TEST_F(HeadlessBinaryTest, ExitStatusesTellWhetherTheCommandActed) {
    startInstance({"--headless", "--service", service.url()});
    ASSERT_TRUE(instanceSays("status: Desligado")) << instanceOutput();
    // The options of one command, the exit status it must give and a text its output must contain.
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string says;
    };
    // The instance is signed out and stays so through the whole list, since no command here
    // changes that. `--stop` succeeds although nothing is on, because the state asked for already
    // holds; `--start` fails because it would need an account.
    const Case cases[] = {
        {{"--status"}, 0, "status: Desligado\nproblem: \n"},
        {{"--start"}, 1, "problem: Entre na conta para disponibilizar este computador.\n"},
        {{"--send-file", "/etc/hostname"}, 1, "file: Conecte o iPad para enviar um arquivo.\n"},
        {{"--accept-file"}, 1, "file: Nenhum arquivo aguarda resposta.\n"},
        {{"--refuse-file"}, 1, "file: Nenhum arquivo aguarda resposta.\n"},
        {{"--cancel-file"}, 1, "file: Nenhuma transferência em andamento.\n"},
        {{"--end-session"}, 1, "session: Nenhuma sessão para encerrar.\nstatus: Desligado\n"},
        {{"--revoke-invite"}, 1, "invite: Nenhum convite para revogar.\n"},
        {{"--invite"}, 1, "invite: Disponibilize este computador para gerar um convite.\n"},
        {{"--stop"}, 0, "status: Desligado\n"},
        {{"--stop=now"}, 2, ""},
        {{"--no-such-option"}, 2, ""},
    };
    for (const auto& [options, status, says] : cases) {
        auto [code, output] = command(options);
        EXPECT_EQ(code, status) << options.front() << "\n" << output;
        EXPECT_NE(output.find(says), std::string::npos) << options.front() << "\n" << output;
    }
}

TEST_F(HeadlessBinaryTest, WithoutADisplayTheProblemLineSaysSo) {
    // Must come before the start, as the environment is handed over when a process is created. The
    // commands below get the same empty DISPLAY.
    environment.push_back("DISPLAY=");
    startInstance({"--headless", "--service", service.url(), "--sign-in", "--browser", HALVEX_DEV_BROWSER});
    ASSERT_TRUE(instanceSays("problem: Nenhuma tela disponível: defina DISPLAY")) << instanceOutput();
    // The sign-in itself needs no display, so the account appears even though the computer cannot
    // be made available.
    ASSERT_TRUE(instanceSays("account: ")) << instanceOutput();
    auto [code, output] = command({"--start"});
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("problem: Nenhuma tela disponível"), std::string::npos) << output;
    // `--status` exits with 0 although it reports a problem: its task is to report, and that
    // worked. `--start` above exits with 1 because it could not act.
    auto [statusCode, status] = command({"--status"});
    EXPECT_EQ(statusCode, 0) << status;
    EXPECT_NE(status.find("problem: Nenhuma tela disponível"), std::string::npos) << status;
}

// A later start without --service (the autostart entry, the user unit) reaches the service of the last one.
TEST_F(HeadlessBinaryTest, TheServiceOfTheLastStartIsKeptForTheNext) {
    startInstance({"--headless", "--service", service.url()});
    ASSERT_TRUE(instanceSays("status: Desligado")) << instanceOutput();
    ::kill(instance->pid(), SIGTERM);
    // Without this wait the second start could find the first instance still running, hand over
    // its arguments and leave.
    ASSERT_EQ(instance->wait(15s), 0);
    // No `--service` here, so the address has to come from what the first run stored in the test's
    // folders.
    startInstance({"--headless", "--sign-in", "--browser", HALVEX_DEV_BROWSER});
    EXPECT_TRUE(instanceSays("status: Disponível pela internet")) << instanceOutput();
}

// Started by systemd, the log goes to the journal (standard error with priorities) instead of its file;
// `--verbose` adds the debug lines.
TEST_F(HeadlessBinaryTest, UnderSystemdTheLogGoesToTheJournal) {
    // systemd sets these variables for the services it starts; here they imitate such a start.
    environment.insert(environment.end(), {"JOURNAL_STREAM=8:12345", "INVOCATION_ID=0123456789abcdef"});
    int out = ::open((folder / "instance.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // `startInstance` captures standard output alone, so a shell joins standard error to it. The
    // program is `$0` and its options are `$@`; `exec` replaces the shell, so the process the test
    // holds is halvex-remote itself.
    instance = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", HALVEX_REMOTE_PROGRAM,
                                 "--headless", "--verbose", "--service", service.url()},
        environment, out);
    ::close(out);
    ASSERT_TRUE(instanceSays("status: Desligado")) << instanceOutput();
    EXPECT_EQ(command({"--status"}).first, 0);
    // The number in angle brackets is the syslog priority the journal reads from the start of a
    // line: 7 for debug, 6 for info. The line itself is caused by the `--status` command just
    // above.
    EXPECT_TRUE(instanceSays("<7>debug [general] Pedido no soquete local: --status.\n")) << instanceOutput();
    EXPECT_TRUE(instanceSays("<6>info [permissions] ")) << instanceOutput();
    // The file's usual place, under the default state folder of the test's HOME.
    EXPECT_FALSE(fs::exists(folder / "home/.local/state/halvex-remote/halvex-remote.log"));
}

// The runtime folder is new, so no instance answers. Here even `--stop` exits with 1, whereas with
// an instance that is already off it exits with 0.
TEST_F(HeadlessBinaryTest, CommandsWithoutAnInstanceFail) {
    EXPECT_EQ(command({"--status"}).first, 1);
    EXPECT_EQ(command({"--stop"}).first, 1);
}

// Standard output and error of `argv` together, and its exit status.
std::pair<int, std::string> runProgram(std::vector<std::string> argv) {
    std::string pattern = (fs::temp_directory_path() / "halvex-help-XXXXXX").string();
    // Creates and opens the file in one step and writes its real name into `pattern`, which is
    // used below to read and remove it.
    int fd = ::mkstemp(pattern.data());
    // The program becomes `$0` of the shell's script and its options become `$@`, so arguments
    // with spaces pass through unchanged.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    ChildProcess process(argv, {}, fd);
    ::close(fd);
    auto status = process.wait(30s);
    std::ifstream in(pattern);
    std::ostringstream text;
    text << in.rdbuf();
    fs::remove(pattern);
    return {status.value_or(-1), text.str()};
}

TEST(ProgramHelpTest, EachProgramHelpsItselfAndPointsToItsHelpOnAnError) {
    for (const std::string program :
         {HALVEX_REMOTE_PROGRAM, HALVEX_SERVICE_PROGRAM, HALVEX_VIEWER_PROGRAM, HALVEX_AUDIO_HOST_PROGRAM}) {
        auto name = fs::path(program).filename().string();
        auto [helpStatus, help] = runProgram({program, "--help"});
        EXPECT_EQ(helpStatus, 0) << help;
        EXPECT_TRUE(std::regex_search(help, std::regex("\n  --help +[^ ]"))) << help;
        EXPECT_TRUE(std::regex_search(help, std::regex("\n  --version +[^ ]"))) << help;
        // The line for status 0 must be followed directly by one for 1 or 2, because a program
        // need not have both.
        EXPECT_TRUE(std::regex_search(help, std::regex("\n  0  [^\n]+\n  [12]  "))) << "exit statuses\n"
                                                                                    << help;
        auto [versionStatus, version] = runProgram({program, "--version"});
        EXPECT_EQ(versionStatus, 0) << version;
        // Matches the whole output, so nothing besides the name and a three-part version may be
        // printed.
        EXPECT_TRUE(std::regex_match(version, std::regex(name + " [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version;
        auto [wrongStatus, wrong] = runProgram({program, "--no-such-option"});
        EXPECT_EQ(wrongStatus, 2) << wrong;
        EXPECT_NE(wrong.find(name + " --help"), std::string::npos) << wrong;
    }
    // The real range of a number, and the `=` form.
    auto [portStatus, port] = runProgram({HALVEX_SERVICE_PROGRAM, "--port=70000"});
    EXPECT_EQ(portStatus, 2);
    EXPECT_NE(port.find("--port needs a whole number from 0 to 65535, not \"70000\"."), std::string::npos)
        << port;
    // In the `=` form the leading dash of `-1` belongs to the value and cannot be taken for
    // another option.
    auto [framesStatus, frames] = runProgram({HALVEX_VIEWER_PROGRAM, "--frames=-1"});
    EXPECT_EQ(framesStatus, 2);
    EXPECT_NE(frames.find("--frames needs a number from 0 to 1000000"), std::string::npos) << frames;
}

// A viewer that cannot reach the service says so in a sentence, without Boost's source locations.
TEST(ProgramHelpTest, ViewerFailuresAreSentences) {
    // Port 1 on the loopback address normally has no listener, so the connection is refused at
    // once, and the timeout limits the wait if it is not.
    auto [status, output] =
        runProgram({HALVEX_VIEWER_PROGRAM, "--service", "http://127.0.0.1:1", "--timeout", "5"});
    EXPECT_NE(status, 0);
    // Both fragments come from the text Boost adds to a system error: the path of the header that
    // raised it, and the error's category with its number.
    EXPECT_EQ(output.find("/usr/include/"), std::string::npos) << output;
    EXPECT_EQ(output.find("[system:"), std::string::npos) << output;
    EXPECT_NE(output.find("halvex-viewer: "), std::string::npos) << output;
}

// Without a display the window says so and exits 1, as the host does, instead of Qt's abort.
TEST(ProgramHelpTest, TheViewerWindowWithoutADisplayExitsWithAReason) {
    // QT_QPA_PLATFORM is removed because it could select a platform that needs no display, and
    // both display variables are emptied because Qt can use either one. `env` does this since
    // `runProgram` takes no environment.
    auto [status, output] = runProgram({"/usr/bin/env", "-u", "QT_QPA_PLATFORM",
                                        "DISPLAY=", "WAYLAND_DISPLAY=", HALVEX_VIEWER_PROGRAM, "--window"});
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("halvex-viewer: nenhuma tela disponível"), std::string::npos) << output;
}

}  // namespace
}  // namespace halvex::test
