// The pieces of daily use that need no window: options and help, the Linux wording, the autostart
// entry, the log's files and lines, and the pace of a transfer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/base/Log.h"
#include "app/ui/CommandLine.h"
#include "app/ui/GuestAccessSheet.h"
#include "app/ui/LinuxWording.h"
#include "app/ui/LoginItem.h"
#include "app/ui/TransferPace.h"
#include "fakes/FakeSettings.h"

namespace halvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that is missing or cannot be opened gives an empty string instead of an exception, so an
// expectation on its content fails and prints an empty text.
std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Owns one fresh folder from construction to destruction. Fixtures hold it as a member, so it
// outlasts the body of their destructor and is deleted just after.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        // mkdtemp replaces the six X's in place, so it needs a writable buffer, not a literal. The
        // path is copied from what it returns, because the pattern ends with this constructor.
        std::string pattern = (fs::temp_directory_path() / "halvex-daily-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        // The overload with an error code keeps a failed removal from throwing out of a
        // destructor, which would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

TEST(CommandLineTest, TakesEqualsFormsAndKeepsValuesAsGiven) {
    auto line =
        CommandLine::parse({"--service=http://127.0.0.1:1/a=b", "--browser", "--open=x", "--headless"});
    EXPECT_EQ(line.service, "http://127.0.0.1:1/a=b");
    // The value of `--browser value` is not split even though it looks like `--name=value`.
    EXPECT_EQ(line.browser, "--open=x");
    EXPECT_TRUE(line.headless);
    EXPECT_EQ(CommandLine::parse({"--send-file=/tmp/a b.txt"}).path, "/tmp/a b.txt");
    EXPECT_TRUE(CommandLine::parse({"--help"}).isQuestion());
    EXPECT_TRUE(CommandLine::parse({"--version"}).isQuestion());
    EXPECT_TRUE(CommandLine::parse({"--verbose"}).verbose);
}

TEST(CommandLineTest, RefusesWhatItDoesNotKnow) {
    // In order: a flag given a value, an empty value, a missing value, two commands at once, and a
    // word without dashes.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--headless=yes"}, {"--service="}, {"--service"}, {"--status", "--stop"}, {"status"}}) {
        EXPECT_THROW(CommandLine::parse(arguments), CommandLine::Error) << arguments.front();
    }
}

// Ties the option table to the parser, the help text and the manual page: an option listed in the
// table but unknown to one of the others fails here under its own name.
TEST(CommandLineTest, HelpListsEveryOptionItTakesAndTheManualPageTheSame) {
    const auto& help = CommandLine::description();
    auto text = help.helpText();
    auto page = help.manPage();
    EXPECT_TRUE(page.starts_with(".TH halvex\\-remote 1")) << page;
    for (const auto& option : help.options) {
        // Options that take a value get a dummy `x`, so parsing must accept that word for each of
        // them; an option that checks its value while parsing would need another one here.
        std::vector<std::string> arguments{option.name};
        if (!option.value.empty()) {
            arguments.push_back("x");
        }
        EXPECT_NO_THROW(CommandLine::parse(arguments)) << option.name;
        // The option must start a line after two spaces, followed by its value's name if it has
        // one, then at least one space and a description on the same line. The name goes into the
        // pattern unescaped, which works because a dash outside brackets is literal.
        std::regex line("\n  " + option.name + (option.value.empty() ? "" : " " + option.value) +
                        " +[^ \n][^\n]*\n");
        EXPECT_TRUE(std::regex_search(text, line)) << option.name << "\n" << text;
        // The manual page writes each dash as `\-`, which troff keeps as a real minus sign:
        // `--help` is looked up as `\-\-help`.
        std::string escaped;
        for (char c : option.name) {
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        EXPECT_NE(page.find(".B " + escaped), std::string::npos) << option.name;
    }
    for (int status : {0, 1, 2}) {
        EXPECT_NE(text.find("\n  " + std::to_string(status) + "  "), std::string::npos) << status;
    }
}

TEST(LinuxWordingTest, NamesThisDesktopsThings) {
    // Left is the text as the engine words it, right what Linux shows. Several sentences need two
    // replacements at once, such as `app do Mac`, which becomes `aplicativo do computador`.
    const std::pair<const char*, const char*> cases[] = {
        {"Disponibilizar este Mac", "Disponibilizar este computador"},
        {"Preparando o Mac…", "Preparando o computador…"},
        {"O Mac encerrou a sessão. Tente conectar de novo pelo iPad.",
         "O computador encerrou a sessão. Tente conectar de novo pelo iPad."},
        {"Manter o Mac acordado enquanto estiver disponível",
         "Manter o computador acordado enquanto estiver disponível"},
        {"Reinicie o Mac para disponibilizar o microfone remoto.",
         "Reinicie o computador para disponibilizar o microfone remoto."},
        {"Selecione Halvex Remote Microphone como entrada no app do Mac e ative o microfone no iPad.",
         "Selecione Halvex Remote Microphone como entrada no aplicativo do computador e ative o microfone no "
         "iPad."},
        {"Mostrar no Finder", "Mostrar na pasta"},
        {"Encerre o app e abra novamente pela pasta Aplicativos.",
         "Encerre o aplicativo e abra novamente pelo menu de aplicativos."},
        {"Gravação de Tela e Áudio do Sistema", "Captura da tela"},
        // Words that only contain the name stay.
        {"MacBook Macintosh iMac", "MacBook Macintosh iMac"},
        {"iPad conectado", "iPad conectado"},
    };
    for (const auto& [engine, linux] : cases) {
        EXPECT_EQ(shownText(engine), linux);
    }
}

// Groups have four characters and a space only between them: twelve characters give three groups,
// five give `ABCD E`, and an empty code stays empty. The copied text carries the code without
// spaces, ready to paste.
TEST(GuestAccessSheetTest, GroupsTheCodeForReadingAloudButCopiesItWhole) {
    EXPECT_EQ(GuestAccessSheet::groupedCode("WFHNUWCAAFRK"), "WFHN UWCA AFRK");
    EXPECT_EQ(GuestAccessSheet::groupedCode("ABCDE"), "ABCD E");
    EXPECT_EQ(GuestAccessSheet::groupedCode(""), "");
    Invitation invitation{"WFHNUWCAAFRK", "senha", std::chrono::system_clock::now(), 0};
    EXPECT_EQ(GuestAccessSheet::copiedText(invitation), "Halvex Remote\nCódigo: WFHNUWCAAFRK\nSenha: senha");
}

TEST(TransferPaceTest, SpeedAndTimeLeftFromTheProgressOverTime) {
    TransferPace pace;
    // Time is passed in with each sample, so the test covers 200 seconds without waiting.
    TransferPace::Clock::time_point start{};
    pace.restart(100'000'000);
    pace.sample(0.1, start);
    EXPECT_EQ(pace.text(), std::nullopt) << "one sample gives no speed";
    pace.sample(0.3, start + 4s);
    // 20 MB in 4 s is 5 MB/s (4,77 MiB/s); 70 MB are left.
    EXPECT_EQ(pace.text(), "4,77 MiB/s · cerca de 14 s restantes");
    // The speed is the average since the first sample, not since the last one: 0.31 − 0.1 of 100
    // MB is 21 MB in 200 s, or 105,000 bytes per second, which is 102,54 KiB/s. The 69 MB left
    // then take 657 s, shown as 11 minutes.
    pace.sample(0.31, start + 200s);
    EXPECT_EQ(pace.text(), "102,54 KiB/s · cerca de 11 min restantes");
    pace.restart(std::nullopt);
    pace.sample(0.1, start);
    pace.sample(0.5, start + 1s);
    EXPECT_EQ(pace.text(), std::nullopt) << "no size, no speed";
}

// Points XDG_CONFIG_HOME at a temporary folder, so the entry is written there and never into the
// autostart folder of whoever runs the tests.
class LoginItemTest : public ::testing::Test {
  protected:
    LoginItemTest() {
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        // Copied into a string because the pointer from getenv may no longer hold after the setenv
        // below.
        saved_ = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (folder.path / "config").c_str(), 1);
    }
    ~LoginItemTest() override {
        // A variable that was unset is removed again rather than set to an empty text, since
        // programs can tell the two apart.
        if (saved_) {
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    // Declared before it is used in the constructor's body, so the folder already exists when the
    // variable is pointed into it.
    TemporaryFolder folder;
    // The same object is given to the LoginItem under test, so a test can read what was stored, or
    // that nothing was.
    std::shared_ptr<FakeSettings> defaults = std::make_shared<FakeSettings>();
    fs::path entry() const { return folder.path / "config/autostart/halvex-remote.desktop"; }

  private:
    std::optional<std::string> saved_;
};

TEST_F(LoginItemTest, OnOnceSignedInUnlessTheUserTurnedItOff) {
    // The path holds a space, so the Exec line below is right only if it is quoted.
    LoginItem item(defaults, "/opt/Halvex Remote/bin/halvex-remote");
    EXPECT_EQ(LoginItem::entryPath(), entry());
    // `apply` follows the sign-in as long as the user has chosen nothing: false leaves no entry,
    // true writes one, and neither stores a value under the key.
    item.apply(false);
    EXPECT_FALSE(fs::exists(entry()));
    item.apply(true);
    ASSERT_TRUE(fs::exists(entry()));
    auto text = readAll(entry());
    EXPECT_NE(text.find("\nExec=\"/opt/Halvex Remote/bin/halvex-remote\"\n"), std::string::npos) << text;
    EXPECT_FALSE(defaults->boolean(LoginItem::key).has_value()) << "a default is not a choice";

    // `set` is the user's own choice: it changes the entry and also stores the value, which from
    // then on beats what `apply` and `enabled` are given.
    ASSERT_TRUE(item.set(false));
    EXPECT_FALSE(fs::exists(entry()));
    // An empty optional does not equal false, so this passes only when a false was really stored.
    EXPECT_EQ(defaults->boolean(LoginItem::key), false);
    item.apply(true);
    EXPECT_FALSE(fs::exists(entry())) << "the user's choice outlasts the next sign-in";
    EXPECT_FALSE(item.enabled(true));

    ASSERT_TRUE(item.set(true));
    EXPECT_TRUE(fs::exists(entry()));
    EXPECT_TRUE(item.enabled(false));
}

TEST_F(LoginItemTest, QuotesTheProgramAsDesktopEntriesNeed) {
    // Two layers of escaping meet here. Quoting puts a backslash before `"` and `$`, and the
    // entry's string format then doubles that backslash, so the file reads `\\"novo\\"/\\$bin`.
    // The percent sign is doubled because a single one would start a field code such as `%u`.
    auto text = LoginItem::entryText("/home/ana/100% \"novo\"/$bin");
    EXPECT_NE(text.find("\nExec=\"/home/ana/100%% \\\\\"novo\\\\\"/\\\\$bin\"\n"), std::string::npos) << text;
}

TEST_F(LoginItemTest, AFolderInTheWayIsReportedAndTheChoiceIsNotStored) {
    // A folder with something inside can be neither overwritten by a file nor removed by a plain
    // remove, so both `set` calls must fail. Its content has to survive, which rules out a
    // recursive removal.
    fs::create_directories(entry() / "inside");
    LoginItem item(defaults, "/usr/bin/halvex-remote");
    EXPECT_FALSE(item.set(false));
    EXPECT_FALSE(item.set(true));
    EXPECT_FALSE(defaults->boolean(LoginItem::key).has_value());
    EXPECT_TRUE(fs::is_directory(entry() / "inside"));
}

// The entries the package installs and the one the application writes, as the desktop reads them.
TEST_F(LoginItemTest, DesktopEntriesAreValid) {
    if (::access("/usr/bin/desktop-file-validate", X_OK) != 0) {
        GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
    }
    // Writes the third file of the loop; without this call `entry()` would not exist.
    LoginItem(defaults, "/usr/bin/halvex-remote").set(true);
    for (const auto& file :
         {fs::path(HALVEX_SOURCE_DIR "/app/resources/halvex-remote.desktop"),
          fs::path(HALVEX_SOURCE_DIR "/app/resources/halvex-remote-auth.desktop"), entry()}) {
        auto out = folder.path / "validate.out";
        // The single quotes protect spaces in the paths. `2>&1` comes after the redirection so
        // that errors land in the same file.
        auto command = "desktop-file-validate '" + file.string() + "' > '" + out.string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << file << "\n" << readAll(out);
        // The validator can print warnings and still exit with 0, so its output must be empty too.
        EXPECT_EQ(readAll(out), "") << file;
    }
    auto launcher = readAll(HALVEX_SOURCE_DIR "/app/resources/halvex-remote.desktop");
    EXPECT_NE(launcher.find("\nExec=halvex-remote\n"), std::string::npos)
        << "the menu entry starts the application";
    auto handler = readAll(HALVEX_SOURCE_DIR "/app/resources/halvex-remote-auth.desktop");
    EXPECT_NE(handler.find("\nExec=halvex-remote --open-url %u\n"), std::string::npos);
    EXPECT_NE(handler.find("\nMimeType=x-scheme-handler/com.halvexremote.auth;\n"), std::string::npos);
}

// Moves the process-wide log into a temporary folder for one test. The log is static state, so
// whatever a test changes has to be put back for those that follow.
class LogFileTest : public ::testing::Test {
  protected:
    // The log leaves the file here, in the destructor's body, before the folder member is deleted.
    ~LogFileTest() override {
        Log::setVerbose(false);
        Log::writeToStandardError();
        Log::setSink(previous_);
    }
    TemporaryFolder folder;

  private:
    // The initializer does the work: it installs an empty sink when the fixture is built and keeps
    // the one it replaced, for the destructor to put back.
    Log::Sink previous_ = Log::setSink({});
};

TEST_F(LogFileTest, LinesCarryTimeAndLevelAndTheFileStaysWithinItsCap) {
    auto file = folder.path / "state/halvex-remote/halvex-remote.log";
    constexpr std::uintmax_t limit = 4096;
    Log::writeToFile(file, limit, false);
    Log::debug(LogCategory::general, "invisível");
    Log::info(LogCategory::general, "primeira");
    Log::error(LogCategory::display, "falhou");
    // Read while the log is still open, so a line must have reached the file by the time the call
    // that logged it returns.
    auto text = readAll(file);
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} info \[general\] primeira\n)")))
        << text;
    EXPECT_NE(text.find(" error [display] falhou\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("invisível"), std::string::npos) << "debug lines only when verbose";
    Log::setVerbose(true);
    Log::debug(LogCategory::general, "visível");
    EXPECT_NE(readAll(file).find(" debug [general] visível\n"), std::string::npos);

    // Each line is about 49 bytes, so 500 of them come to some 24 kB, almost six times the cap.
    // The file therefore rolls over several times, yet just one older file, `.1`, may remain.
    for (int line = 0; line < 500; ++line) {
        Log::info(LogCategory::general, "linha " + std::to_string(line));
    }
    ASSERT_TRUE(fs::exists(file.string() + ".1"));
    EXPECT_LE(fs::file_size(file), limit);
    EXPECT_LE(fs::file_size(file.string() + ".1"), limit);
    EXPECT_NE(readAll(file).find("linha 499\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(file.string() + ".2"));

    // A later start appends to the same file.
    Log::writeToFile(file, limit, false);
    Log::info(LogCategory::general, "de novo");
    EXPECT_NE(readAll(file).find("linha 499\n"), std::string::npos);
}

TEST_F(LogFileTest, AnUnwritableFileIsReported) {
    // Opening a folder for writing fails for root as well, so the test does not depend on
    // permissions or on who runs it.
    fs::create_directories(folder.path / "log-is-a-folder");
    EXPECT_THROW(Log::writeToFile(folder.path / "log-is-a-folder", 4096, false), std::runtime_error);
}

}  // namespace
}  // namespace halvex::test
