// velko-push-server: the push service without a window. Every log line goes
// to standard output; a stop request ends it in order, like the window's Close.
#include "console_options.h"
#include "program_folder.h"
#include "stop_signals.h"
#include "web_face.h"

#include "net/uEthernetUtils.h"
#include "server/push_service.h"

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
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

void PrintLines(const std::string& lines) {
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
}

int Fail(int code, const std::string& message) {
    std::cerr << ProgramName << ": " << message << '\n';
    StopSignalsHandled();
    return code;
}

} // namespace

int main(int argc, char* argv[]) {
    const TWallMs started = WallClockMs();
    // Static: the watcher's thread outlives main.
    static TStopRequest stop;
    WatchStopSignals([] { stop.Set(); });

    TConsoleOptions options;
    std::string error;
    if (!ParseConsoleOptions(std::vector<std::string>(argv + 1, argv + argc), options, error))
        return Fail(2, error);
    if (options.Http && !TWebFace::Available())
        return Fail(2, "--http is not available in this build");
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

    TPushServiceSettings settings;
    settings.LogFileName = ProgramFolder() + "VelkoPushServer.log";
    settings.DefaultPort = options.Port;
    settings.BindIP = options.BindIP;
    settings.AdapterName = options.AdapterName;
    settings.LogToFile = options.Log;
    settings.LogEcho = PrintLines;
    settings.PublishEvents = false;
    TPushService service(std::move(settings));
    service.Start();
    const TServerView view = service.View();
    if (view.State == csSocketError) {
        service.Shutdown();
        std::string address = "every local address";
        if (!options.BindIP.empty())
            address = options.BindIP;
        else if (!options.AdapterName.empty())
            address = view.AdapterIP;
        return Fail(1, "cannot open UDP port " + std::to_string(options.Port) + " on " + address);
    }

    std::unique_ptr<TWebFace> web;
    if (options.Http) {
        web = std::make_unique<TWebFace>(service, started);
        if (!web->Start(options.HttpAddress, options.HttpPort)) {
            web.reset();
            service.Shutdown();
            return Fail(1, "cannot open HTTP port " + std::to_string(options.HttpPort) + " on " +
                               options.HttpAddress);
        }
        PrintLines("Web page at http://" + options.HttpAddress + ":" + std::to_string(web->Port()) +
                   "/\n");
    }

    stop.Wait();
    web.reset();
    service.Shutdown();
    StopSignalsHandled();
    return 0;
}
