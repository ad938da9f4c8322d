// Where a window's log goes: beside the program in a portable folder, in the
// user's own state folder where an installed copy cannot write beside itself.
#include "program_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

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
        if (value)
            setenv(FName, value->c_str(), 1);
        else
            unsetenv(FName);
    }
    const char* FName;
    std::optional<std::string> FOld;
};

class LogPlace : public ::testing::Test {
protected:
    LogPlace()
        : FFolder(fs::temp_directory_path() / ("velko-log-place-" + std::to_string(getpid()))) {
        fs::create_directories(FFolder / "program");
    }
    ~LogPlace() override {
        std::error_code ignored;
        fs::remove_all(FFolder, ignored);
    }
    std::string ProgramFolder() const { return (FFolder / "program").string() + "/"; }

    fs::path FFolder;
};

TEST_F(LogPlace, APortableFolderKeepsItBesideTheProgramAndLeavesNoFileBehind) {
    const TEnvironment state("XDG_STATE_HOME", (FFolder / "state").string());
    EXPECT_EQ(WindowLogFileName(ProgramFolder()), ProgramFolder() + "VelkoPushServer.log");
    // Trying is not logging: the log appears with its first line.
    EXPECT_TRUE(fs::is_empty(FFolder / "program"));
    EXPECT_FALSE(fs::exists(FFolder / "state"));
}

TEST_F(LogPlace, AnExistingLogBesideTheProgramIsKeptAsItIs) {
    const TEnvironment state("XDG_STATE_HOME", (FFolder / "state").string());
    {
        std::ofstream(FFolder / "program" / "VelkoPushServer.log")
            << "13.12.2009 22:00:00.000 x\r\n";
    }
    EXPECT_EQ(WindowLogFileName(ProgramFolder()), ProgramFolder() + "VelkoPushServer.log");
    EXPECT_EQ(fs::file_size(FFolder / "program" / "VelkoPushServer.log"), 27u);
}

// /proc takes no new file, not even from root, like /usr/bin for a user.
TEST(LogPlaceInstalled, GoesToXdgStateHomeWhichIsMade) {
    const fs::path folder =
        fs::temp_directory_path() / ("velko-log-state-" + std::to_string(getpid()));
    const TEnvironment state("XDG_STATE_HOME", folder.string());
    EXPECT_EQ(WindowLogFileName("/proc/"),
              folder.string() + "/VelkoPushServer/VelkoPushServer.log");
    EXPECT_TRUE(fs::is_directory(folder / "VelkoPushServer"));
    EXPECT_FALSE(fs::exists(folder / "VelkoPushServer" / "VelkoPushServer.log"));
    fs::remove_all(folder);
}

TEST(LogPlaceInstalled, WithoutXdgStateHomeOrWithARelativeOneItIsUnderHome) {
    const fs::path home =
        fs::temp_directory_path() / ("velko-log-home-" + std::to_string(getpid()));
    const TEnvironment homeVariable("HOME", home.string());
    const std::string expected =
        home.string() + "/.local/state/VelkoPushServer/VelkoPushServer.log";
    for (const std::optional<std::string>& state :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"relative/state"}}) {
        const TEnvironment stateVariable("XDG_STATE_HOME", state);
        EXPECT_EQ(WindowLogFileName("/proc/"), expected) << state.value_or("(unset)");
    }
    EXPECT_TRUE(fs::is_directory(home / ".local/state/VelkoPushServer"));
    fs::remove_all(home);
}

TEST(LogPlaceInstalled, WithNoUserFolderAtAllItStaysBesideTheProgram) {
    const TEnvironment state("XDG_STATE_HOME", std::nullopt);
    const TEnvironment home("HOME", std::nullopt);
    EXPECT_EQ(WindowLogFileName("/proc/"), "/proc/VelkoPushServer.log");
}

} // namespace
