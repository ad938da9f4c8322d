// Where a window's log goes: beside the program in a portable folder, in the
// user's own folder where an installed copy cannot write beside itself.
#include "program_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char Separator = '\\';
#else
constexpr char Separator = '/';
#endif

// Sets (or clears) one environment variable for the test, and puts it back.
class TEnvironment {
public:
    TEnvironment(const char* name, std::optional<std::string> value) : FName(name) {
        if (const char* old = std::getenv(name))
            FOld = old;
        Set(value);
    }
    ~TEnvironment() { Set(FOld); }

private:
    void Set(const std::optional<std::string>& value) {
#ifdef _WIN32
        // An empty value removes the variable, from the system's copy too.
        _putenv_s(FName, value ? value->c_str() : "");
#else
        if (value)
            setenv(FName, value->c_str(), 1);
        else
            unsetenv(FName);
#endif
    }
    const char* FName;
    std::optional<std::string> FOld;
};

class LogPlace : public ::testing::Test {
protected:
    LogPlace()
        : FFolder(fs::temp_directory_path() /
                  ("velko-log-place-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
        fs::create_directories(FFolder / "program");
        // A folder below a plain file: nobody, root or administrator, can
        // create a file there, as a user cannot under /usr/bin or Program Files.
        std::ofstream(FFolder / "installed") << "not a folder";
    }
    ~LogPlace() override {
        std::error_code ignored;
        fs::remove_all(FFolder, ignored);
    }
    std::string Portable() const { return (FFolder / "program").string() + Separator; }
    std::string Installed() const { return (FFolder / "installed").string() + Separator; }
    std::string Own() const { return (FFolder / "own").string(); }
    static std::string InOwn(const std::string& own) {
        return own + Separator + "VelkoPushServer" + Separator + "VelkoPushServer.log";
    }

    fs::path FFolder;
};

TEST_F(LogPlace, APortableFolderKeepsItBesideTheProgramAndLeavesNoFileBehind) {
    EXPECT_EQ(WindowLogFileName(Portable()), Portable() + "VelkoPushServer.log");
    // Trying is not logging: the log appears with its first line.
    EXPECT_TRUE(fs::is_empty(FFolder / "program"));
}

TEST_F(LogPlace, AnExistingLogBesideTheProgramIsKeptAsItIs) {
    { std::ofstream(FFolder / "program" / "VelkoPushServer.log") << "13.12.2009 22:00:00.000 x"; }
    EXPECT_EQ(WindowLogFileName(Portable()), Portable() + "VelkoPushServer.log");
    EXPECT_EQ(fs::file_size(FFolder / "program" / "VelkoPushServer.log"), 25u);
}

#ifdef _WIN32
TEST_F(LogPlace, InstalledItGoesToLocalAppDataWhichIsMade) {
    const TEnvironment local("LOCALAPPDATA", Own());
    EXPECT_EQ(WindowLogFileName(Installed()), InOwn(Own()));
    EXPECT_TRUE(fs::is_directory(FFolder / "own" / "VelkoPushServer"));
    EXPECT_FALSE(fs::exists(FFolder / "own" / "VelkoPushServer" / "VelkoPushServer.log"));
}

TEST_F(LogPlace, WithNoUserFolderAtAllItStaysBesideTheProgram) {
    const TEnvironment local("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(WindowLogFileName(Installed()), Installed() + "VelkoPushServer.log");
}
#else
TEST_F(LogPlace, InstalledItGoesToXdgStateHomeWhichIsMade) {
    const TEnvironment state("XDG_STATE_HOME", Own());
    EXPECT_EQ(WindowLogFileName(Installed()), InOwn(Own()));
    EXPECT_TRUE(fs::is_directory(FFolder / "own" / "VelkoPushServer"));
    EXPECT_FALSE(fs::exists(FFolder / "own" / "VelkoPushServer" / "VelkoPushServer.log"));
}

// A real place that takes no new file, like /usr/bin for a user: /proc,
// not even from root.
TEST_F(LogPlace, InstalledUnderProcItGoesToTheUserFolderToo) {
    const TEnvironment state("XDG_STATE_HOME", Own());
    EXPECT_EQ(WindowLogFileName("/proc/"), InOwn(Own()));
}

TEST_F(LogPlace, WithoutXdgStateHomeOrWithARelativeOneItIsUnderHome) {
    const TEnvironment home("HOME", Own());
    for (const std::optional<std::string>& state :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"relative/state"}}) {
        const TEnvironment stateVariable("XDG_STATE_HOME", state);
        EXPECT_EQ(WindowLogFileName(Installed()), InOwn(Own() + "/.local/state"))
            << state.value_or("(unset)");
    }
    EXPECT_TRUE(fs::is_directory(FFolder / "own" / ".local" / "state" / "VelkoPushServer"));
}

TEST_F(LogPlace, WithNoUserFolderAtAllItStaysBesideTheProgram) {
    const TEnvironment state("XDG_STATE_HOME", std::nullopt);
    const TEnvironment home("HOME", std::nullopt);
    EXPECT_EQ(WindowLogFileName(Installed()), Installed() + "VelkoPushServer.log");
}
#endif

} // namespace
