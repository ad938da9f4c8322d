/*
 * Converts IPv4 text to 32-bit numbers and back, and fills adapter records from the adapter table.
 * The searches by address and by name each call ReadAdapterTable anew and copy the matching row
 * out. A TEthernetAdapterInfo takes such a row and derives its broadcast address from address and
 * mask. TEthernetAdapterInfoList owns one record for each row and replaces them all on Refresh,
 * which ends the life of pointers taken from GetItem.
 */
#include "net/uEthernetUtils.h"

#include "net/adapter_table.h"

#include <new>
#include <utility>

namespace {

constexpr std::size_t MinIPTextLength = 7;  // "0.0.0.0"
constexpr std::size_t MaxIPTextLength = 15; // "255.255.255.255"
constexpr unsigned MaxGroupValue = 255;
constexpr unsigned MaxGroupDigits = 3;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A group of IsValidIPAddress's grammar: 1 to 3 decimal digits, value 0..255.
// False for anything else, including a text that still holds a dot.
bool ConvertGroup(std::string_view group, std::uint32_t& value) {
    // At most three digits get through, so result stays at 999 or below and cannot overflow.
    if (group.empty() || group.size() > MaxGroupDigits) {
        return false;
    }
    unsigned result = 0;
    for (char c : group) {
        if (!IsDigit(c)) {
            return false;
        }
        result = result * 10 + static_cast<unsigned>(c - '0');
    }
    if (result > MaxGroupValue) {
        return false;
    }
    value = result;
    return true;
}

// Cuts the text before the first dot off `rest` and drops that dot too.
std::string_view TakeGroup(std::string_view& rest) {
    const std::size_t dot = rest.find('.');
    const std::string_view group = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    return group;
}

} // namespace

bool IsValidIPAddress(std::string_view text) {
    // The length test also guarantees that front() has a character to read.
    if (text.size() < MinIPTextLength || text.size() > MaxIPTextLength) {
        return false;
    }
    if (text.front() == '.') {
        return false;
    }
    int dots = 0;
    unsigned groupValue = 0;
    unsigned groupDigits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            ++dots;
            // Rejects a trailing dot and two dots in a row without looking past the end.
            if (i + 1 >= text.size() || !IsDigit(text[i + 1])) {
                return false;
            }
            groupValue = 0;
            groupDigits = 0;
        } else if (IsDigit(c)) {
            groupValue = groupValue * 10 + static_cast<unsigned>(c - '0');
            ++groupDigits;
            // Checked after each digit, so the value cannot grow far: "256" fails at its last
            // digit, when 25 becomes 256. The digit count catches what the value misses, such as
            // "0000".
            if (groupValue > MaxGroupValue || groupDigits > MaxGroupDigits) {
                return false;
            }
        } else {
            return false;
        }
    }
    return dots >= 3;
}

std::uint32_t IPToLongWord(std::string_view text) {
    if (!IsValidIPAddress(text)) {
        return 0;
    }
    std::string_view rest = text;
    std::uint32_t groups[4] = {};
    for (int i = 0; i < 3; ++i) {
        if (!ConvertGroup(TakeGroup(rest), groups[i])) {
            return 0;
        }
    }
    // The fourth group is all that remains, so a fifth group makes it fail.
    if (!ConvertGroup(rest, groups[3])) {
        return 0;
    }
    return groups[0] << 24 | groups[1] << 16 | groups[2] << 8 | groups[3];
}

std::string LongWordToIP(std::uint32_t value) {
    // By hand into one buffer: every datagram's sender is named this way.
    char text[16];
    // Four groups of three digits and three dots make 15 characters at most. end marks where the
    // text stops, so no terminating zero is written.
    char* end = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = value >> shift & 0xFF;
        if (part >= 100)
            *end++ = static_cast<char>('0' + part / 100);
        // Tests the whole part, not its tens digit, so that an inner zero is kept: 105 writes 1,
        // then 105 / 10 % 10 = 0, then 5. A part of 7 skips both tests and writes one digit.
        if (part >= 10)
            *end++ = static_cast<char>('0' + part / 10 % 10);
        *end++ = static_cast<char>('0' + part % 10);
        if (shift > 0)
            *end++ = '.';
    }
    try {
        return std::string(text, end);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string CalcBroadcastAddress(std::string_view ip, std::string_view mask) {
    const std::uint32_t address = IPToLongWord(ip);
    const std::uint32_t netMask = IPToLongWord(mask);
    return LongWordToIP((address & netMask) | ~netMask);
}

std::string GetLocalIPAddress() {
    return ReadHostAddress();
}

bool FindAdapterByIP(const std::string& ip, std::string& mask, std::string& adapterName,
                     std::string& description) {
    try {
        std::vector<TAdapterTableEntry> entries;
        if (!ReadAdapterTable(entries)) {
            return false;
        }
        bool found = false;
        // The loop runs on after a match, so the last of several rows with the same address
        // supplies the results. Without a match the output texts are left alone.
        for (const TAdapterTableEntry& entry : entries) {
            if (entry.IpAddress == ip) {
                mask = entry.IpMask;
                adapterName = entry.AdapterName;
                description = entry.Description;
                found = true;
            }
        }
        return found;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Compares the full name, case included, and the last match wins as in FindAdapterByIP. Running
// out of memory is not turned into false here but reaches the caller.
bool FindAdapterByName(const std::string& adapterName, std::string& ip, std::string& mask,
                       std::string& description) {
    std::vector<TAdapterTableEntry> entries;
    if (!ReadAdapterTable(entries)) {
        return false;
    }
    bool found = false;
    for (const TAdapterTableEntry& entry : entries) {
        if (entry.AdapterName == adapterName) {
            ip = entry.IpAddress;
            mask = entry.IpMask;
            description = entry.Description;
            found = true;
        }
    }
    return found;
}

// ---------------------------------------------------------------------------
// TEthernetAdapterInfo

TEthernetAdapterInfo::TEthernetAdapterInfo(std::string adapterName, std::string description,
                                           std::string ipAddress, std::string subnetMask)
    : IPAddress(std::move(ipAddress)), SubnetMask(std::move(subnetMask)),
      BroadcastAddress(CalcBroadcastAddress(IPAddress, SubnetMask)),
      Description(std::move(description)), AdapterName(std::move(adapterName)) {}

void TEthernetAdapterInfo::Clear() {
    IPAddress.clear();
    SubnetMask.clear();
    BroadcastAddress.clear();
    Description.clear();
    AdapterName.clear();
}

// Writes straight into the fields, so a failure at any step must end in Clear; the record is then
// either complete or empty, and its former contents are lost both ways. The && chain stops the
// table search when the host address is not valid.
bool TEthernetAdapterInfo::ReadLocalHost() {
    IPAddress = GetLocalIPAddress();
    bool filled = IsValidIPAddress(IPAddress) &&
                  FindAdapterByIP(IPAddress, SubnetMask, AdapterName, Description) &&
                  IsValidIPAddress(SubnetMask);
    if (filled) {
        BroadcastAddress = CalcBroadcastAddress(IPAddress, SubnetMask);
        filled = IsValidIPAddress(BroadcastAddress);
    }
    if (!filled) {
        Clear();
    }
    return filled;
}

// Collects into locals first, so an unknown name leaves the record unchanged. The address is not
// validated: an adapter without IPv4 is accepted with the text its row holds.
bool TEthernetAdapterInfo::ReadAdapter(const std::string& adapterName) {
    std::string ip;
    std::string mask;
    std::string description;
    if (!FindAdapterByName(adapterName, ip, mask, description)) {
        return false;
    }
    IPAddress = std::move(ip);
    SubnetMask = std::move(mask);
    Description = std::move(description);
    AdapterName = adapterName;
    BroadcastAddress = CalcBroadcastAddress(IPAddress, SubnetMask);
    return true;
}

// The new record is built completely before it is assigned, so ip may even refer to this record's
// own IPAddress.
bool TEthernetAdapterInfo::ReadAdapterWithIP(const std::string& ip) {
    std::string mask;
    std::string adapterName;
    std::string description;
    if (!FindAdapterByIP(ip, mask, adapterName, description)) {
        return false;
    }
    *this =
        TEthernetAdapterInfo(std::move(adapterName), std::move(description), ip, std::move(mask));
    return true;
}

// ---------------------------------------------------------------------------
// TEthernetAdapterInfoList

TEthernetAdapterInfoList::~TEthernetAdapterInfoList() {
    Clear();
}

void TEthernetAdapterInfoList::Add(const std::string& adapterName, const std::string& description,
                                   const std::string& ipAddress, const std::string& subnetMask) {
    FItems.push_back(
        std::make_unique<TEthernetAdapterInfo>(adapterName, description, ipAddress, subnetMask));
}

int TEthernetAdapterInfoList::Count() const {
    return static_cast<int>(FItems.size());
}

const TEthernetAdapterInfo* TEthernetAdapterInfoList::GetItem(int index) const {
    if (index < 0 || index >= Count()) {
        return nullptr;
    }
    return FItems[static_cast<std::size_t>(index)].get();
}

// Destroys the records from last to first.
void TEthernetAdapterInfoList::Clear() {
    while (!FItems.empty()) {
        FItems.pop_back();
    }
}

void TEthernetAdapterInfoList::Refresh() {
    std::vector<TAdapterTableEntry> entries;
    // The table is read before the old records are dropped, so a failed read keeps the former
    // list.
    if (!ReadAdapterTable(entries)) {
        return;
    }
    Clear();
    try {
        for (const TAdapterTableEntry& entry : entries) {
            Add(entry.AdapterName, entry.Description, entry.IpAddress, entry.IpMask);
        }
    } catch (const std::bad_alloc&) {
        // The adapters added so far stay listed; the rest are missing.
    }
}

void TEthernetAdapterInfoList::FillComboBox(const TLineAppender& items) const {
    for (const auto& item : FItems) {
        items(item->Description + " (" + item->IPAddress + ")");
    }
}

// Only the name identifies an adapter, so a record is still found after its address has changed.
// The result is the first match, or -1.
int TEthernetAdapterInfoList::IndexOfAdapter(const TEthernetAdapterInfo& record) const {
    for (int i = 0; i < Count(); ++i) {
        if (FItems[static_cast<std::size_t>(i)]->AdapterName == record.AdapterName) {
            return i;
        }
    }
    return -1;
}
