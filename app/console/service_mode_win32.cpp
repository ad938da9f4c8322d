// The Windows service: the Service Control Manager's API, and nothing of the
// push service itself. The SCM starts the program with --service; its
// controls end up in the same orderly stop as Ctrl+C in a console.
#include "service_mode.h"

#include "net/code_page_win32.h"

#include <windows.h>

#include <iostream>
#include <mutex>

namespace {

// The key the service is created, opened and removed under. With another name, --uninstall-service
// would no longer find a service installed before the change.
const wchar_t ServiceName[] = L"VelkoPushServer";
const wchar_t DisplayName[] = L"VelkoPushServer v1.3";
const wchar_t Description[] =
    L"Answers every Velko controller that pushes to it with the write-data request.";
// A cycle under way takes at most about a second, then the shutdown lines.
const DWORD StopWaitHint = 5000;

// One argument as the C runtime reads it back: quoted, with its backslashes
// doubled before a quote.
std::wstring Quoted(const std::wstring& argument) {
    // Backslashes are counted and held back until the next character shows whether they stand
    // before a quote.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more added to escape the quote: a\"b holds one
        // backslash there and gets three. Before other characters the run is copied as it is, so
        // C:\logs keeps its single one.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        // A path that does not fit is cut and the returned length equals the buffer's size, so
        // only a smaller length means a complete path. Otherwise the buffer doubles, from 260 to
        // 520 and so on.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

int Failed(const std::string& option, const char* what) {
    // Read before anything else, since later calls may overwrite the thread's last error. Callers
    // return this function's result directly, so their handles are closed only afterwards.
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED)
        std::cerr << "velko-push-server: " << NeedsAdministratorText(option) << '\n';
    else
        std::cerr << "velko-push-server: " << what << " (error " << error << ")\n";
    return 1;
}

// Closes what was opened on each way out of the install and uninstall functions, the service
// before its manager.
struct TServiceHandles {
    SC_HANDLE Manager = nullptr;
    SC_HANDLE Service = nullptr;
    ~TServiceHandles() {
        if (Service)
            CloseServiceHandle(Service);
        if (Manager)
            CloseServiceHandle(Manager);
    }
};

// The running service: set by ServiceMain, used by the control handler.
struct TRunningService {
    // Report is called from the service's thread and from the control handler, so the lock covers
    // both filling Status and sending it.
    std::mutex Lock;
    // Serve and RequestStop are filled in by RunAsService before the dispatcher starts.
    TServe Serve;
    std::function<void()> RequestStop;
    SERVICE_STATUS_HANDLE Handle = nullptr;
    SERVICE_STATUS Status{};
    int ExitCode = 0;

    void Report(DWORD state, DWORD waitHint = 0, int exitCode = 0) {
        std::lock_guard lock(Lock);
        Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        Status.dwCurrentState = state;
        // Controls are accepted only while running. During a start or a stop none arrive, so
        // RequestStop is not called before Serve has announced itself.
        Status.dwControlsAccepted =
            state == SERVICE_RUNNING
                ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
                : 0;
        // The exit code is the program's own, not a Windows error, so a nonzero one travels in the
        // service-specific field, marked by ERROR_SERVICE_SPECIFIC_ERROR.
        Status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
        Status.dwServiceSpecificExitCode = DWORD(exitCode);
        Status.dwWaitHint = waitHint;
        const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        // The checkpoint counts up with each pending report to show progress and returns to 0 in a
        // settled state: start pending 1, running 0, stop pending 1, stopped 0.
        Status.dwCheckPoint = pending ? Status.dwCheckPoint + 1 : 0;
        SetServiceStatus(Handle, &Status);
    }
};

// The system calls ServiceMain and ServiceControl as plain functions, so they reach their shared
// state through this single object.
TRunningService& Running() {
    static TRunningService running;
    return running;
}

DWORD WINAPI ServiceControl(DWORD control, DWORD, void*, void*) {
    TRunningService& running = Running();
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
        // Reported before the stop is requested. The other way round, Serve could finish first and
        // its final stopped report would be followed by a stale pending one.
        running.Report(SERVICE_STOP_PENDING, StopWaitHint);
        // Only asks for the stop; ServiceMain reports the end once Serve has returned.
        running.RequestStop();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    TRunningService& running = Running();
    // Comes first because every status report needs this handle. Without it nothing can be
    // reported, and the exit code 1 is left for RunAsService to return.
    running.Handle = RegisterServiceCtrlHandlerExW(ServiceName, ServiceControl, nullptr);
    if (!running.Handle) {
        running.ExitCode = 1;
        return;
    }
    running.Report(SERVICE_START_PENDING, StopWaitHint);
    // Blocks for the service's whole life. If Serve returns without calling running, the state
    // goes from start pending straight to stopped, with its exit code.
    running.ExitCode = running.Serve([&running] { running.Report(SERVICE_RUNNING); });
    running.Report(SERVICE_STOPPED, 0, running.ExitCode);
}

// Polls up to 300 times, 100 ms apart, so it gives up after about 30 seconds. A failed query also
// counts as not stopped.
bool WaitUntilStopped(SC_HANDLE service) {
    SERVICE_STATUS status{};
    // The service's own stop takes a few seconds at most.
    for (int i = 0; i < 300; ++i) {
        if (!QueryServiceStatus(service, &status))
            return false;
        if (status.dwCurrentState == SERVICE_STOPPED)
            return true;
        Sleep(100);
    }
    return false;
}

} // namespace

// The stored command line is the quoted program path, --service, then each argument quoted.
// serverArguments must come without --install-service, because the parser refuses it next to
// --service and the service would not start.
int InstallService(const std::vector<std::string>& serverArguments) {
    std::wstring commandLine = Quoted(ModulePath()) + L" --service";
    for (const std::string& argument : serverArguments)
        commandLine += L" " + Quoted(WideFromUtf8(argument));
    TServiceHandles handles;
    handles.Manager =
        OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (!handles.Manager)
        return Failed("--install-service", "cannot open the Service Control Manager");
    // SERVICE_CHANGE_CONFIG is the right that setting the description below needs.
    handles.Service =
        CreateServiceW(handles.Manager, ServiceName, DisplayName, SERVICE_CHANGE_CONFIG,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                       commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!handles.Service) {
        if (GetLastError() == ERROR_SERVICE_EXISTS) {
            std::cerr << "velko-push-server: the service VelkoPushServer is already installed "
                         "(--uninstall-service removes it)\n";
            return 1;
        }
        return Failed("--install-service", "cannot create the service VelkoPushServer");
    }
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(Description)};
    // The result is not checked: without its description the service is still installed.
    ChangeServiceConfig2W(handles.Service, SERVICE_CONFIG_DESCRIPTION, &description);
    std::cout << "Service VelkoPushServer installed; it starts with Windows "
                 "(now: net start VelkoPushServer)\n";
    return 0;
}

int UninstallService() {
    TServiceHandles handles;
    handles.Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!handles.Manager)
        return Failed("--uninstall-service", "cannot open the Service Control Manager");
    // One right for each step below: stopping, polling the state, and removing.
    handles.Service =
        OpenServiceW(handles.Manager, ServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (!handles.Service) {
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
            std::cerr << "velko-push-server: the service VelkoPushServer is not installed\n";
            return 1;
        }
        return Failed("--uninstall-service", "cannot open the service VelkoPushServer");
    }
    SERVICE_STATUS status{};
    // A service that is not running makes ControlService fail, which skips the wait and goes on to
    // the removal.
    if (ControlService(handles.Service, SERVICE_CONTROL_STOP, &status) &&
        !WaitUntilStopped(handles.Service)) {
        std::cerr << "velko-push-server: the service VelkoPushServer did not stop\n";
        return 1;
    }
    if (!DeleteService(handles.Service))
        return Failed("--uninstall-service", "cannot remove the service VelkoPushServer");
    std::cout << "Service VelkoPushServer removed\n";
    return 0;
}

int RunAsService(const TServe& serve, const std::function<void()>& requestStop) {
    TRunningService& running = Running();
    // Both are set before the dispatcher starts, because ServiceMain uses them from another
    // thread.
    running.Serve = serve;
    running.RequestStop = requestStop;
    // The entry of null pointers marks the table's end.
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(ServiceName), ServiceMain},
                                    {nullptr, nullptr}};
    // Returns once the service has stopped.
    if (!StartServiceCtrlDispatcherW(table)) {
        std::cerr << "velko-push-server: --service is for the Service Control Manager; "
                     "install the service with --install-service\n";
        return 1;
    }
    return running.ExitCode;
}
