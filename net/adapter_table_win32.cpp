// The adapter table and the host's own address read from Windows: the IP
// helper's adapter table and WinSock 1.1 name resolution.
#include "net/adapter_table.h"
#include "net/code_page_win32.h"

#include <cstring>
#include <vector>

#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

namespace {

// The size of one adapter entry, so a host with several adapters always takes the retry.
constexpr ULONG FirstBufferSize = 640;
constexpr int HostNameBufferSize = 64;

// A fixed-width field's text runs to its first zero byte, or over the whole field.
template <std::size_t Width> std::string FieldText(const char (&field)[Width]) {
    return std::string(field, strnlen(field, Width));
}

// GetAdaptersInfo with one retry at the size it asks for.
bool ReadAdapterBuffer(std::vector<unsigned char>& buffer) {
    ULONG size = FirstBufferSize;
    buffer.resize(size);
    DWORD result = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer.resize(size);
        result = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    }
    return result == ERROR_SUCCESS;
}

bool ReadSystemTable(std::vector<TAdapterTableEntry>& entries) {
    std::vector<unsigned char> buffer;
    if (!ReadAdapterBuffer(buffer)) {
        return false;
    }
    for (const IP_ADAPTER_INFO* adapter = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        entries.push_back(TAdapterTableEntry{FieldText(adapter->AdapterName),
                                             // The one text that may hold more than ASCII.
                                             AnsiToUtf8(FieldText(adapter->Description)),
                                             FieldText(adapter->IpAddressList.IpAddress.String),
                                             FieldText(adapter->IpAddressList.IpMask.String)});
    }
    return true;
}

// Matches each successful WSAStartup with exactly one WSACleanup, on every path.
class TWinSockSession {
public:
    TWinSockSession() {
        WSADATA data;
        FStarted = WSAStartup(MAKEWORD(1, 1), &data) == 0;
    }
    ~TWinSockSession() {
        if (FStarted) {
            WSACleanup();
        }
    }
    TWinSockSession(const TWinSockSession&) = delete;
    TWinSockSession& operator=(const TWinSockSession&) = delete;

    bool Started() const { return FStarted; }

private:
    bool FStarted = false;
};

// The last address the host's name resolves to; empty when it does not resolve.
std::string ReadSystemHostAddress() {
    const TWinSockSession session;
    if (!session.Started()) {
        return {};
    }
    char hostName[HostNameBufferSize] = {};
    if (gethostname(hostName, HostNameBufferSize) != 0) {
        return {};
    }
    const hostent* host = gethostbyname(hostName);
    if (host == nullptr) {
        return {};
    }
    std::string address;
    for (char** entry = host->h_addr_list; *entry != nullptr; ++entry) {
        in_addr ipv4;
        std::memcpy(&ipv4, *entry, sizeof ipv4);
        address = inet_ntoa(ipv4);
    }
    return address;
}

} // namespace

TAdapterTableSource SystemAdapterTableSource() {
    return TAdapterTableSource{&ReadSystemTable, &ReadSystemHostAddress};
}
