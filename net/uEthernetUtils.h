// IPv4 address text helpers, the record of one network adapter and the list
// of all adapters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

bool IsValidIPAddress(std::string_view text);
std::uint32_t IPToLongWord(std::string_view text);
std::string LongWordToIP(std::uint32_t value);
std::string CalcBroadcastAddress(std::string_view ip, std::string_view mask);

std::string GetLocalIPAddress();
bool FindAdapterByIP(const std::string& ip, std::string& mask, std::string& adapterName,
                     std::string& description);
bool FindAdapterByName(const std::string& adapterName, std::string& ip, std::string& mask,
                       std::string& description);

class TEthernetAdapterInfo {
public:
    TEthernetAdapterInfo() = default;
    TEthernetAdapterInfo(std::string adapterName, std::string description, std::string ipAddress,
                         std::string subnetMask);

    void Clear();
    bool ReadLocalHost();
    bool ReadAdapter(const std::string& adapterName);
    // The adapter that holds this address; false (and unchanged) when none does.
    bool ReadAdapterWithIP(const std::string& ip);

    std::string IPAddress;
    std::string SubnetMask;
    std::string BroadcastAddress;
    std::string Description;
    std::string AdapterName;
};

// Anything that takes lines one at a time, such as a drop-down list's items.
using TLineAppender = std::function<void(const std::string& line)>;

class TEthernetAdapterInfoList {
public:
    TEthernetAdapterInfoList() = default;
    ~TEthernetAdapterInfoList();
    TEthernetAdapterInfoList(const TEthernetAdapterInfoList&) = delete;
    TEthernetAdapterInfoList& operator=(const TEthernetAdapterInfoList&) = delete;

    void Add(const std::string& adapterName, const std::string& description,
             const std::string& ipAddress, const std::string& subnetMask);
    int Count() const;
    // Null when index is outside 0..Count-1. Valid until the next Clear or Refresh.
    const TEthernetAdapterInfo* GetItem(int index) const;
    void Clear();
    void Refresh();
    void FillComboBox(const TLineAppender& items) const;
    int IndexOfAdapter(const TEthernetAdapterInfo& record) const;

private:
    std::vector<std::unique_ptr<TEthernetAdapterInfo>> FItems;
};
