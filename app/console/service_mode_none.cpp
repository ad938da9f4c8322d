// Elsewhere than Windows the service options say so; systemd runs the
// server through its unit instead (velko-push-server.service).
#include "service_mode.h"

#include <iostream>

namespace {

int WindowsOnly(const char* option) {
    std::cerr << "velko-push-server: " << option
              << " is for Windows; use the systemd unit velko-push-server.service here\n";
    return 2;
}

} // namespace

int InstallService(const std::vector<std::string>&) {
    return WindowsOnly("--install-service");
}

int UninstallService() {
    return WindowsOnly("--uninstall-service");
}

int RunAsService(const TServe&, const std::function<void()>&) {
    return WindowsOnly("--service");
}
