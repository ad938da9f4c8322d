#include "net/adapter_table.h"

#include <mutex>
#include <utility>

namespace {

// The installed source, behind a lock so a test may install or restore one
// while another thread is reading the table.
struct TInstalledSource {
    std::mutex Lock;
    TAdapterTableSource Source = SystemAdapterTableSource();
};

TInstalledSource& Installed() {
    static TInstalledSource installed;
    return installed;
}

// A copy, so the source runs without the lock held and may itself install another.
TAdapterTableSource CurrentSource() {
    TInstalledSource& installed = Installed();
    std::lock_guard<std::mutex> guard(installed.Lock);
    return installed.Source;
}

} // namespace

bool ReadAdapterTable(std::vector<TAdapterTableEntry>& entries) {
    entries.clear();
    const TAdapterTableSource source = CurrentSource();
    if (!source.ReadTable) {
        return false;
    }
    return source.ReadTable(entries);
}

std::string ReadHostAddress() {
    const TAdapterTableSource source = CurrentSource();
    if (!source.HostAddress) {
        return {};
    }
    return source.HostAddress();
}

void InstallAdapterTableSource(TAdapterTableSource source) {
    TInstalledSource& installed = Installed();
    std::lock_guard<std::mutex> guard(installed.Lock);
    installed.Source = std::move(source);
}

void RestoreSystemAdapterTableSource() {
    InstallAdapterTableSource(SystemAdapterTableSource());
}
