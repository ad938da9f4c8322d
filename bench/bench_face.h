// The programs the system benchmarks measure, started the way their users run
// them: the Qt window on a virtual X display, its log switched on with Alt+L
// as an operator would (nothing else can switch it on); velko-push-server,
// with --log; and the poll() reference server beside either of them.
#pragma once

#include "bench/bench_program.h"
#include "tools/sim_options.h"

#include <functional>
#include <memory>
#include <string>

constexpr int ProgramPort = 8442;
constexpr int ReferencePort = 8443;

enum class TFace { Window, Console };

struct TFaceChoice {
    TFace Face = TFace::Window;
    bool Log = true;
    // The window on Qt's offscreen platform instead of Xvfb; its log stays off there.
    bool Offscreen = false;
};

// --face window|console, --log on|off and --display xvfb|offscreen.
// Throws ESimUsage for a choice that cannot be had.
TFaceChoice ReadFaceChoice(const TSimOptions& options, bool logByDefault);
// E.g. "VelkoPushServer window (Xvfb), log on".
std::string FaceName(const TFaceChoice& choice);

// The chosen program at ProgramPort, answering, with its log as chosen.
class TRunningFace {
public:
    // Throws std::runtime_error when it cannot be started as chosen.
    explicit TRunningFace(const TFaceChoice& choice);

    int Pid() const { return FProgram->Pid(); }
    std::string LogFile() const;

private:
    void SwitchWindowLogOn();

    std::unique_ptr<TVirtualDisplay> FDisplay;
    std::unique_ptr<TProgramUnderTest> FProgram;
};

// The reference server at ReferencePort.
std::unique_ptr<TProgramUnderTest> StartReference();

constexpr int ReferenceSide = 0;
constexpr int ProgramSide = 1;
// Calls turn(round, side) for rounds 1..rounds, the reference's and the
// program's side in ABBA order, so that a drift in the machine's load favours
// neither.
void TakeTurns(int rounds, const std::function<void(int round, int side)>& turn);
// The line that names what is measured against what.
void PrintContenders(const TFaceChoice& choice);
