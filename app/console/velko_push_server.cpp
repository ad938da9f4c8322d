// velko-push-server: the push service without a window. Every log line goes
// to standard output; a stop request ends it in order, like the window's Close.
// Standard output is only an echo: whatever its reader does, the cycle, the
// log file and the orderly stop go on.
#include "console_options.h"
#include "openssl_setup.h"
#include "password_hash.h"
#include "program_folder.h"
#include "service_mode.h"
#include "service_notify.h"
#include "stdout_echo.h"
#include "stop_signals.h"
#include "terminal_input.h"
#include "tls_context.h"
#include "users_file.h"
#include "web_face.h"
#include "web_login.h"
#include "web_rules.h"

#include "net/uEthernetUtils.h"
#include "server/display_texts.h"
#include "server/push_service.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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

// For the metrics: when the process started, as near as the program can tell.
const TWallMs ProcessStarted = WallClockMs();

// Static: the stop watcher's thread outlives main.
TStopRequest& Stop() {
    static TStopRequest stop;
    return stop;
}

// The status line systemd shows, with the connections so far.
std::string NotifyStatus(const TServerView& view) {
    return view.ServerStatus + "; " + std::to_string(view.ConnectionCount) + " connections";
}

void KeepNotifying(TPushService& service) {
    if (!NotifyListened())
        return;
    // From the endpoint's thread: when it hangs, the watchdog's pings stop.
    const auto interval = WatchdogPingInterval().value_or(std::chrono::seconds(5));
    service.StartHeartbeat(interval,
                           [](const TServerView& view) { NotifyAlive(NotifyStatus(view)); });
}

// --hash-password: the hash of the line on standard input, for a users file.
int PrintPasswordHash() {
    std::string password;
    if (!ReadHiddenLine("Password: ", password) || password.empty())
        return Fail(2, "--hash-password needs a password on standard input");
    const std::string hash = HashPassword(password);
    if (hash.empty())
        return Fail(1, "cannot hash the password");
    std::cout << hash << '\n';
    StopSignalsHandled();
    return 0;
}

// The web face's certificate and users, read before anything starts, so a
// fault in them stops the program with one line.
struct TWebAccess {
    TTlsContext Tls;
    TUsers Users;
};

bool LoadWebAccess(const TConsoleOptions& options, TWebAccess& access, std::string& error) {
    if (!options.HttpTlsCert.empty()) {
        access.Tls = LoadTlsContext(options.HttpTlsCert, options.HttpTlsKey, error);
        if (!access.Tls)
            return false;
    }
    return options.HttpUsers.empty() || ReadUsersFile(options.HttpUsers, access.Users, error);
}

int Serve(const TConsoleOptions& options, TWebAccess access, const std::function<void()>& running) {
    // Before the service: its log writer echoes here until the service is gone.
    TStdoutEcho echo(WriteStandardOutput, DroppedNotice);
    TPushServiceSettings settings;
    settings.LogFileName = ProgramFolder() + LogFileBaseName;
    if (!options.LogFile.empty()) {
        settings.LogFileName = options.LogFile;
        if (options.Log)
            MakeFolderOf(options.LogFile);
    }
    settings.DefaultPort = options.Port;
    settings.BindIP = options.BindIP;
    settings.AdapterName = options.AdapterName;
    settings.LogToFile = options.Log;
    settings.LogRotation = {options.LogMaxSizeMiB * 1024 * 1024, options.LogKeep};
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
    std::unique_ptr<TWebFace> web;
    std::shared_ptr<TWebLogin> login;
    if (options.Http) {
        TWebFaceSettings webSettings{options.HttpAllowHosts, {}, std::move(access.Tls)};
        webSettings.MetricsDevices = options.MetricsDevices;
        if (!options.HttpUsers.empty()) {
            login = std::make_shared<TWebLogin>(std::move(access.Users));
            webSettings.Authorise = [login](const TWebRequestHead& head, TWebRefusalCallback done) {
                login->Authorise(head, std::move(done));
            };
        }
        web = std::make_unique<TWebFace>(service, ProcessStarted, std::move(webSettings));
        if (!web->Start(options.HttpAddress, options.HttpPort)) {
            web.reset();
            service.Shutdown();
            echo.Stop(StdoutGrace);
            return Fail(1, "cannot open HTTP port " + std::to_string(options.HttpPort) + " on " +
                               options.HttpAddress);
        }
        const std::string place = options.HttpAddress + ":" + std::to_string(web->Port());
        const char* scheme = options.HttpTlsCert.empty() ? "http" : "https";
        echo.Add(std::string("Web page at ") + scheme + "://" + place + "/\n");
        if (!IsLoopbackAddress(options.HttpAddress) && options.HttpUsers.empty()) {
            const std::string warning = "Warning: no --http-users: anyone who can reach " + place +
                                        " can read the device list";
            std::cerr << ProgramName << ": " << warning << std::endl;
            service.Note(warning);
        }
    }
    NotifyReady(NotifyStatus(view));
    running();
    KeepNotifying(service);

    Stop().Wait();
    NotifyStopping();
    // The login's worker first: the face takes its last answers while it runs.
    if (login)
        login->Stop();
    web.reset();
    service.Shutdown();
    echo.Stop(StdoutGrace);
    StopSignalsHandled();
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    SurviveClosedOutput();
    SetUpOpenSsl();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    TConsoleOptions options;
    std::string error;
    const bool parsed = ParseConsoleOptions(arguments, options, error);
    // A service takes its stops from the service manager alone: a console's
    // logoff event must not end it.
    if (!parsed || options.Service != TConsoleOptions::TServiceAction::Run)
        WatchStopSignals([] { Stop().Set(); });
    if (!parsed)
        return Fail(2, error);
    MakeFilePathsAbsolute(options, AbsolutePath);
    if (options.HashPassword)
        return PrintPasswordHash();
    TWebAccess access;
    if (options.Service != TConsoleOptions::TServiceAction::Uninstall &&
        !LoadWebAccess(options, access, error))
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
    switch (options.Service) {
    case TConsoleOptions::TServiceAction::Install:
        return InstallService(ServiceArguments(arguments, options));
    case TConsoleOptions::TServiceAction::Uninstall:
        return UninstallService();
    case TConsoleOptions::TServiceAction::Run:
        return RunAsService(
            [&](const auto& running) { return Serve(options, std::move(access), running); },
            [] { Stop().Set(); });
    case TConsoleOptions::TServiceAction::None:
        break;
    }
    return Serve(options, std::move(access), [] {});
}
