// The headless server as a Windows service: registering it with the Service
// Control Manager, removing it, and running under it. The system's side lives
// in service_mode_win32.cpp; elsewhere these only say that they need Windows.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The service's body: opens the port, calls running() once it is open, serves
// until the stop request, and returns the exit code (0 after an orderly stop).
using TServe = std::function<int(const std::function<void()>& running)>;

// Registers the program as the automatic-start service, its command line
// keeping serverArguments. Returns the program's exit code.
int InstallService(const std::vector<std::string>& serverArguments);
// Stops the service when it runs, then removes it. Returns the exit code.
int UninstallService();
// Started by the Service Control Manager: runs serve as the service and calls
// requestStop on a stop, shutdown or pre-shutdown control. Returns the exit code.
int RunAsService(const TServe& serve, const std::function<void()>& requestStop);

// The one line printed when the user lacks the right to change services.
std::string NeedsAdministratorText(const std::string& option);
