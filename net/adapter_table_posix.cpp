// The adapter table and the host's own address read from Linux: getifaddrs for
// the addresses, if_nameindex for the interfaces and their order, sysfs for a
// description a person can recognise.
#include "net/adapter_table.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Widths of the fixed text fields the table is defined by, terminating zero included.
constexpr std::size_t AdapterNameWidth = 260;
constexpr std::size_t DescriptionWidth = 132;
constexpr std::size_t AddressWidth = 16;

const char* const NoAddress = "0.0.0.0";

std::string CutToField(std::string text, std::size_t fieldWidth) {
    if (text.size() >= fieldWidth) {
        text.resize(fieldWidth - 1);
    }
    return text;
}

std::string AddressText(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) {
        return NoAddress;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) == nullptr) {
        return NoAddress;
    }
    return text;
}

// getifaddrs names an address by its label, which for an alias is "eth0:1".
bool BelongsTo(const ifaddrs& address, const std::string& interfaceName) {
    if (address.ifa_name == nullptr) {
        return false;
    }
    // The colon test keeps "eth1" from claiming the addresses of "eth10", while "eth1:0" still
    // counts as its own. The size comparison comes first so that the index after the name lies
    // inside the label.
    const std::string_view label = address.ifa_name;
    return label == interfaceName ||
           (label.size() > interfaceName.size() && label.starts_with(interfaceName) &&
            label[interfaceName.size()] == ':');
}

// ---------------------------------------------------------------------------
// Description

std::filesystem::path SysfsDirectory(const std::string& interfaceName) {
    return std::filesystem::path("/sys/class/net") / interfaceName;
}

// The driver's name is the last component of the link's target: a target ending in
// "drivers/e1000e" gives "e1000e". An interface without a device behind it has no such link, and
// the error then yields an empty text, which DescribeInterface reads as "no driver".
std::string DriverName(const std::string& interfaceName) {
    std::error_code error;
    const std::filesystem::path driver =
        std::filesystem::read_symlink(SysfsDirectory(interfaceName) / "device" / "driver", error);
    return error ? std::string() : driver.filename().string();
}

// uevent holds KEY=value lines; "DEVTYPE=bridge" gives "bridge". When the file cannot be opened
// the first getline fails and the result is empty, as it is when the key is absent.
std::string DeviceType(const std::string& interfaceName) {
    std::ifstream uevent(SysfsDirectory(interfaceName) / "uevent");
    const std::string key = "DEVTYPE=";
    std::string line;
    while (std::getline(uevent, line)) {
        if (line.starts_with(key)) {
            return line.substr(key.size());
        }
    }
    return {};
}

bool IsWireless(const std::string& interfaceName) {
    // The error_code overload does not throw on a failed lookup; such an interface counts as not
    // wireless.
    std::error_code error;
    return std::filesystem::exists(SysfsDirectory(interfaceName) / "wireless", error);
}

std::string WithDetail(const std::string& kind, const std::string& detail) {
    return detail.empty() ? kind : kind + " (" + detail + ")";
}

// The order of the tests matters. A wireless card has a driver too, so it must be recognised
// before the driver alone makes it "Ethernet". What has neither is "Virtual": a bridge becomes
// "Virtual (bridge)", and an interface without a DEVTYPE plain "Virtual".
std::string DescribeInterface(const std::string& interfaceName, bool loopback) {
    if (loopback) {
        return "Loopback";
    }
    const std::string driver = DriverName(interfaceName);
    if (IsWireless(interfaceName)) {
        return WithDetail("Wireless", driver);
    }
    if (!driver.empty()) {
        return WithDetail("Ethernet", driver);
    }
    return WithDetail("Virtual", DeviceType(interfaceName));
}

// ---------------------------------------------------------------------------
// Adapter table

struct TInterface {
    unsigned Index = 0;
    std::string Name;
};

bool ReadInterfaces(std::vector<TInterface>& interfaces) {
    // The struct shares its name with the function that returns it.
    std::unique_ptr<struct if_nameindex, decltype(&if_freenameindex)> names(if_nameindex(),
                                                                            &if_freenameindex);
    if (!names) {
        return false;
    }
    // The array has no count; an entry with index 0 ends it.
    for (const struct if_nameindex* name = names.get(); name->if_index != 0; ++name) {
        interfaces.push_back({name->if_index, name->if_name});
    }
    // Ordering by the kernel's index fixes the order of the table's rows, whatever order the call
    // returned.
    std::sort(interfaces.begin(), interfaces.end(),
              [](const TInterface& a, const TInterface& b) { return a.Index < b.Index; });
    return true;
}

TAdapterTableEntry MakeEntry(const std::string& interfaceName, const ifaddrs* addresses) {
    const ifaddrs* firstIPv4 = nullptr;
    bool loopback = false;
    for (const ifaddrs* address = addresses; address != nullptr; address = address->ifa_next) {
        if (!BelongsTo(*address, interfaceName)) {
            continue;
        }
        loopback = loopback || (address->ifa_flags & IFF_LOOPBACK) != 0;
        // ifa_addr may be null for an interface without an address, so it is tested before the
        // family is read.
        if (firstIPv4 == nullptr && address->ifa_addr != nullptr &&
            address->ifa_addr->sa_family == AF_INET) {
            firstIPv4 = address;
        }
    }
    TAdapterTableEntry entry;
    entry.AdapterName = CutToField(interfaceName, AdapterNameWidth);
    entry.Description = CutToField(DescribeInterface(interfaceName, loopback), DescriptionWidth);
    entry.IpAddress = NoAddress;
    entry.IpMask = NoAddress;
    if (firstIPv4 != nullptr) {
        entry.IpAddress = CutToField(AddressText(firstIPv4->ifa_addr), AddressWidth);
        entry.IpMask = CutToField(AddressText(firstIPv4->ifa_netmask), AddressWidth);
    }
    return entry;
}

// The interface list decides which rows exist and in what order; the address list only fills them
// in. Both are read before the first push_back, so a failed read leaves entries as it was.
bool ReadSystemTable(std::vector<TAdapterTableEntry>& entries) {
    ifaddrs* rawAddresses = nullptr;
    if (getifaddrs(&rawAddresses) != 0) {
        return false;
    }
    // Owns the list until the function returns; MakeEntry works on raw pointers into it, so it
    // must outlive the loop below.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> addresses(rawAddresses, &freeifaddrs);
    std::vector<TInterface> interfaces;
    if (!ReadInterfaces(interfaces)) {
        return false;
    }
    for (const TInterface& interface : interfaces) {
        entries.push_back(MakeEntry(interface.Name, addresses.get()));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Host address

// The last IPv4 address the host's name resolves to; empty when it does not resolve.
std::string LastHostNameAddress() {
    char hostName[256] = {};
    // The last byte is held back from the call and stays zero, so the name is terminated even if
    // it was cut.
    if (gethostname(hostName, sizeof hostName - 1) != 0) {
        return {};
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM; // one answer per address, not one per socket type
    addrinfo* rawResults = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &rawResults) != 0) {
        return {};
    }
    // Ownership starts only after success, because a failed getaddrinfo leaves no list to free.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> results(rawResults, &freeaddrinfo);
    std::string last;
    for (const addrinfo* result = results.get(); result != nullptr; result = result->ai_next) {
        if (result->ai_addr != nullptr && result->ai_addr->sa_family == AF_INET) {
            last = AddressText(result->ai_addr);
        }
    }
    return last;
}

// The interface of the first default route that is up; empty when there is none.
std::string DefaultRouteInterface() {
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // column titles
    // Destination, gateway, flags and mask are hexadecimal, the three counters between them
    // decimal, hence the switches of base. For "eth0 00000000 0101A8C0 0003 0 0 100 00000000"
    // destination and mask are 0 and flags 3 contains RTF_UP, so "eth0" is returned. The metric is
    // read only to reach the mask: the first match in the file wins.
    while (std::getline(routes, line)) {
        std::istringstream columns(line);
        std::string interfaceName;
        unsigned long destination = 0;
        unsigned long gateway = 0;
        unsigned long flags = 0;
        unsigned long referenceCount = 0;
        unsigned long use = 0;
        unsigned long metric = 0;
        unsigned long mask = 0;
        columns >> interfaceName >> std::hex >> destination >> gateway >> flags >> std::dec >>
            referenceCount >> use >> metric >> std::hex >> mask;
        // The stream tests true only if all eight columns were read, so a short or malformed line
        // is passed over.
        if (columns && destination == 0 && mask == 0 && (flags & RTF_UP) != 0) {
            return interfaceName;
        }
    }
    return {};
}

// The member pointer chooses the column to search, so one function serves lookups by address and
// by name. The result is the first match and points into entries, valid only while that vector is
// left unchanged.
const TAdapterTableEntry* FindEntry(const std::vector<TAdapterTableEntry>& entries,
                                    const std::string TAdapterTableEntry::*field,
                                    const std::string& value) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const TAdapterTableEntry& e) { return e.*field == value; });
    return found == entries.end() ? nullptr : &*found;
}

// A Debian desktop's host name often maps to 127.0.1.1, which no adapter
// carries; then the adapter of the default route stands in, being the one the
// controllers on the network can reach.
std::string ReadSystemHostAddress() {
    std::vector<TAdapterTableEntry> entries;
    if (!ReadSystemTable(entries)) {
        return {};
    }
    std::string resolved = LastHostNameAddress();
    // Each entry carries just its interface's first IPv4 address, so a name that resolves to a
    // further address of an adapter finds no match and falls through to the default route.
    if (!resolved.empty() && FindEntry(entries, &TAdapterTableEntry::IpAddress, resolved)) {
        return resolved;
    }
    const std::string routeInterface = DefaultRouteInterface();
    const TAdapterTableEntry* routeAdapter =
        routeInterface.empty()
            ? nullptr
            : FindEntry(entries, &TAdapterTableEntry::AdapterName, routeInterface);
    if (routeAdapter != nullptr && routeAdapter->IpAddress != NoAddress) {
        return routeAdapter->IpAddress;
    }
    return {};
}

} // namespace

// Hands out the two readers as function pointers. The host address reader builds its own table, so
// neither depends on the other having been called.
TAdapterTableSource SystemAdapterTableSource() {
    return TAdapterTableSource{&ReadSystemTable, &ReadSystemHostAddress};
}
