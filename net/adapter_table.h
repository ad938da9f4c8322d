// The operating system seam for network adapters: the adapter table and the
// host's own address. Tests install a source of their own; the real reader is
// the default.
#pragma once

#include <functional>
#include <string>
#include <vector>

// One adapter as the operating system lists it; texts are cut at the widths
// of the platform's fixed fields (name 260, description 132, address 16, mask 16).
struct TAdapterTableEntry {
    std::string AdapterName;
    std::string Description;
    std::string IpAddress; // first IPv4 address of the adapter
    std::string IpMask;    // mask of that address
};

struct TAdapterTableSource {
    // Fills entries in the operating system's order; false when the table cannot be read.
    std::function<bool(std::vector<TAdapterTableEntry>&)> ReadTable;
    // The host's own IPv4 address as dotted text; empty when it cannot be found.
    std::function<std::string()> HostAddress;
};

bool ReadAdapterTable(std::vector<TAdapterTableEntry>& entries);
std::string ReadHostAddress();

// The real operating system source (adapter_table_posix.cpp / adapter_table_win32.cpp).
TAdapterTableSource SystemAdapterTableSource();

// Replaces the source used by ReadAdapterTable and ReadHostAddress until restored.
void InstallAdapterTableSource(TAdapterTableSource source);
void RestoreSystemAdapterTableSource();
