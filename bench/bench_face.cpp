/*
 * Turns the command-line choice of program, log and display into running processes, and orders the
 * rounds that compare them with the reference server. ReadFaceChoice refuses combinations that
 * cannot work before anything is started. TRunningFace then brings up the display if one is
 * needed, the program on it, and last the window's log, which is confirmed by reading the log file
 * while pushing cycles.
 */
#include "bench/bench_face.h"

#include "bench/closed_loop.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// xdotool looks the window up by this title, so it has to match the one the window shows;
// otherwise the search waits until its 10 s limit.
const std::string WindowTitle = "VelkoPushServer v1.3";

// A file that does not exist yet reads as empty text and gives false, so this can be polled before
// the log is created.
bool FileHolds(const std::string& path, const std::string& text) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str().find(text) != std::string::npos;
}

} // namespace

TFaceChoice ReadFaceChoice(const TSimOptions& options, bool logByDefault) {
    TFaceChoice choice;
    const std::string face = options.Text("face", "window");
    const std::string log = options.Text("log", logByDefault ? "on" : "off");
    const std::string display = options.Text("display", "xvfb");
    if (face != "window" && face != "console") {
        throw ESimUsage("--face must be window or console, got \"" + face + "\"");
    }
    if (log != "on" && log != "off") {
        throw ESimUsage("--log must be on or off, got \"" + log + "\"");
    }
    if (display != "xvfb" && display != "offscreen") {
        throw ESimUsage("--display must be xvfb or offscreen, got \"" + display + "\"");
    }
    choice.Face = face == "window" ? TFace::Window : TFace::Console;
    choice.Log = log == "on";
    choice.Offscreen = display == "offscreen";
    // With logging on by default, --display offscreen alone ends here for the window: --log off
    // must be given too. The console passes, since its log is a plain argument and it uses no
    // display.
    if (choice.Face == TFace::Window && choice.Offscreen && choice.Log) {
        throw ESimUsage("the window's log is switched on with a key press, which needs "
                        "--display xvfb; use --log off with --display offscreen");
    }
    return choice;
}

std::string FaceName(const TFaceChoice& choice) {
    const std::string log = choice.Log ? "log on" : "log off";
    if (choice.Face == TFace::Console) {
        return "velko-push-server, " + log;
    }
    return std::string("VelkoPushServer window (") + (choice.Offscreen ? "offscreen" : "Xvfb") +
           "), " + log;
}

TRunningFace::TRunningFace(const TFaceChoice& choice) {
    TProgramLaunch launch;
    // The port is not handed to the program. It is only what the launch waits for, so it must be
    // the one the program opens by itself.
    launch.Port = ProgramPort;
    if (choice.Face == TFace::Console) {
        launch.Binary = ProgramBesideThisOne("velko-push-server");
        if (choice.Log) {
            launch.Arguments.push_back("--log");
        }
        FProgram = std::make_unique<TProgramUnderTest>(launch);
        return;
    }
    launch.Binary = ProgramBesideThisOne("VelkoPushServer");
    if (!choice.Offscreen) {
        // FDisplay is declared before FProgram and so destroyed after it: the window is stopped
        // while its X server still runs.
        FDisplay = std::make_unique<TVirtualDisplay>();
        launch.Display = FDisplay->Name();
    }
    FProgram = std::make_unique<TProgramUnderTest>(launch);
    if (choice.Log) {
        SwitchWindowLogOn();
    }
}

std::string TRunningFace::LogFile() const {
    return FProgram->Folder() + "/VelkoPushServer.log";
}

// Needs FDisplay, so it is called only for a window that is not offscreen. If it throws, the
// members already built stop the program and the display.
void TRunningFace::SwitchWindowLogOn() {
    // No window manager runs on the display: give the window the focus, then type.
    const int pressed = RunCommand({"timeout", "10", "xdotool", "search", "--sync", "--onlyvisible",
                                    "--name", WindowTitle, "windowfocus", "--sync", "key", "alt+l"},
                                   FDisplay->Name());
    if (pressed != 0) {
        throw std::runtime_error("xdotool could not press Alt+L in the window (is it installed?)");
    }
    // The key reaches the window in its own time: push until a cycle is logged.
    TClosedLoopController controller(ProgramPort);
    // The log file lies in a folder made for this launch, so text from an earlier run cannot
    // satisfy the check.
    for (int attempt = 0; attempt < 20; ++attempt) {
        controller.WaitUntilAnswering(5s);
        std::this_thread::sleep_for(100ms);
        if (FileHolds(LogFile(), "Waiting for connection")) {
            return;
        }
    }
    throw std::runtime_error("Alt+L did not switch the window's log on");
}

std::unique_ptr<TProgramUnderTest> StartReference() {
    TProgramLaunch launch;
    launch.Binary = ProgramBesideThisOne("bench_reference_server");
    // Unlike the measured program, the reference is told its port; the argument and launch.Port
    // must agree.
    launch.Arguments = {"--port", std::to_string(ReferencePort)};
    launch.Port = ReferencePort;
    return std::make_unique<TProgramUnderTest>(launch);
}

// Odd rounds start with the program and even ones with the reference: two rounds give program,
// reference, reference, program. An odd number of rounds lets the program go first once more than
// the reference.
void TakeTurns(int rounds, const std::function<void(int round, int side)>& turn) {
    for (int round = 1; round <= rounds; ++round) {
        turn(round, round % 2 == 0 ? ReferenceSide : ProgramSide);
        turn(round, round % 2 == 0 ? ProgramSide : ReferenceSide);
    }
}

void PrintContenders(const TFaceChoice& choice) {
    std::printf("program: %s; reference: bench_reference_server (poll, one thread)\n",
                FaceName(choice).c_str());
}
