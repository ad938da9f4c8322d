// velko-push-server: the push service without a window. Every log line goes
// to standard output; a stop request ends it in order, like the window's Close.
// Standard output is only an echo: whatever its reader does, the cycle, the
// log file and the orderly stop go on.
#include "console_options.h"
#include "program_folder.h"
#include "stdout_echo.h"
#include "stop_signals.h"

#include "net/uEthernetUtils.h"
#include "server/display_texts.h"
#include "server/push_service.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char* const ProgramName = "velko-push-server";

// Set by the stop watcher's thread, awaited by main.
struct TStopRequest {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Requested = false;

    // Notifies under the lock, so the waiter cannot return and go on to the
    // end of the program while the watcher still touches this.
    void Set() {
        std::lock_guard lock(Lock);
        Requested = true;
        Changed.notify_all();
    }
    void Wait() {
        std::unique_lock lock(Lock);
        Changed.wait(lock, [this] { return Requested; });
    }
};

// How long a stop waits for standard output to take the last lines; the log
// file has them whatever it does.
constexpr std::chrono::milliseconds StdoutGrace{500};

std::string DroppedNotice(std::uint64_t dropped) {
    return FormatLogLine(LocalTimeNow(), RegionalTimeSeparator(),
                         std::to_string(dropped) +
                             " lines dropped here: standard output was not taking them") +
           '\n';
}

int Fail(int code, const std::string& message) {
    std::cerr << ProgramName << ": " << message << '\n';
    StopSignalsHandled();
    return code;
}

} // namespace

int main(int argc, char* argv[]) {
    // Static: the watcher's thread outlives main.
    static TStopRequest stop;
    WatchStopSignals([] { stop.Set(); });
    SurviveClosedOutput();

    TConsoleOptions options;
    std::string error;
    if (!ParseConsoleOptions(std::vector<std::string>(argv + 1, argv + argc), options, error))
        return Fail(2, error);
    if (options.Help) {
        std::cout << ConsoleUsage();
        StopSignalsHandled();
        return 0;
    }
    if (!options.AdapterName.empty()) {
        TEthernetAdapterInfo adapter;
        if (!adapter.ReadAdapter(options.AdapterName))
            return Fail(2, "no adapter named \"" + options.AdapterName + "\"");
    }

    // Before the service: its log writer echoes here until the service is gone.
    TStdoutEcho echo(WriteStandardOutput, DroppedNotice);
    TPushServiceSettings settings;
    settings.LogFileName = ProgramFolder() + "VelkoPushServer.log";
    settings.DefaultPort = options.Port;
    settings.BindIP = options.BindIP;
    settings.AdapterName = options.AdapterName;
    settings.LogToFile = options.Log;
    settings.LogEcho = [&echo](const std::string& lines) { echo.Add(lines); };
    settings.PublishEvents = false;
    TPushService service(std::move(settings));
    service.Start();
    const TServerView view = service.View();
    if (view.State == csSocketError) {
        service.Shutdown();
        echo.Stop(StdoutGrace);
        std::string address = "every local address";
        if (!options.BindIP.empty())
            address = options.BindIP;
        else if (!options.AdapterName.empty())
            address = view.AdapterIP;
        return Fail(1, "cannot open UDP port " + std::to_string(options.Port) + " on " + address);
    }

    stop.Wait();
    service.Shutdown();
    echo.Stop(StdoutGrace);
    StopSignalsHandled();
    return 0;
}
