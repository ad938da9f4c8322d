/*
 * Checks the conversion between IPv4 texts and 32-bit values, the broadcast calculation, and the
 * adapter records and lists built on top of them. The text functions are driven by tables of
 * cases. The adapter tests put a table source of their own in place of the system's: its callbacks
 * read the fixture's fields, so a test changes a field and the next Refresh, Find or Read call
 * sees it. That source is shared by the whole process, which is why the fixture restores the
 * system's after each test. The last test runs against the machine's real interfaces.
 */
#include "net/adapter_table.h"
#include "net/uEthernetUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// IPv4 texts

struct TIPTextCase {
    const char* Name;
    // A view and not a C string, because two rows depend on an exact length: one ends just before
    // a digit that is present in memory, the other contains a zero byte.
    std::string_view Text;
    bool Valid;
    std::uint32_t Value;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TIPTextCase& c, std::ostream* os) {
    *os << c.Name;
}

class IPTextTest : public ::testing::TestWithParam<TIPTextCase> {};

// The two functions are checked separately because they do not agree on every text: "1.2.3.4.5"
// passes IsValidIPAddress, yet IPToLongWord gives 0 for it.
TEST_P(IPTextTest, ValidityAndValue) {
    const TIPTextCase& c = GetParam();
    EXPECT_EQ(IsValidIPAddress(c.Text), c.Valid);
    EXPECT_EQ(IPToLongWord(c.Text), c.Value);
}

const TIPTextCase IPTextCases[] = {
    {"all_zero_shortest", "0.0.0.0", true, 0},
    {"all_ones_longest", "255.255.255.255", true, 0xFFFFFFFF},
    {"private_address", "192.168.1.10", true, 0xC0A8010A},
    {"leading_zeros", "001.002.003.004", true, 0x01020304},
    {"leading_zero_is_decimal", "010.0.0.1", true, 0x0A000001},
    {"five_groups_valid_but_zero", "1.2.3.4.5", true, 0},
    {"eight_groups_fifteen_chars", "1.2.3.4.5.6.7.8", true, 0},
    {"empty", "", false, 0},
    {"three_groups_too_short", "1.2.3", false, 0},
    {"seven_chars_two_dots", "100.0.0", false, 0},
    {"sixteen_chars_well_formed", "10.20.30.40.50.6", false, 0},
    {"trailing_dot", "1.2.3.4.", false, 0},
    {"leading_dot", ".1.2.3.4", false, 0},
    {"adjacent_dots", "1..2.3.4", false, 0},
    {"group_over_255", "1.2.3.256", false, 0},
    {"four_digit_group", "1.2.3.0255", false, 0},
    {"space", "1.2.3. 4", false, 0},
    {"trailing_space", "1.2.3.4 ", false, 0},
    {"minus_sign", "1.2.3.-4", false, 0},
    {"plus_sign", "+1.2.3.4", false, 0},
    {"letter", "1.2.3.4a", false, 0},
    // The digit after the final dot lies beyond the text and must not be read.
    {"dot_at_end_of_view", std::string_view("10.2.3.4", 7), false, 0},
    {"embedded_zero_byte", std::string_view("1.2.3.4\0", 8), false, 0},
};

// Name becomes part of the test's name, so these rows are limited to letters, digits and
// underscores, unlike the free texts in the loops further down.
INSTANTIATE_TEST_SUITE_P(Table, IPTextTest, ::testing::ValuesIn(IPTextCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The value 0x64690AC8 has four different bytes, 100, 105, 10 and 200, so writing them in any
// other order would show.
TEST(LongWordToIPTest, WritesFourDecimalBytesMostSignificantFirst) {
    const struct {
        std::uint32_t Value;
        const char* Text;
    } cases[] = {
        {0, "0.0.0.0"},           {0xFFFFFFFF, "255.255.255.255"}, {0xC0A8010A, "192.168.1.10"},
        {0x0A000001, "10.0.0.1"}, {0x64690AC8, "100.105.10.200"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LongWordToIP(c.Value), c.Text) << std::hex << c.Value;
    }
}

struct TBroadcastCase {
    const char* Name;
    const char* IP;
    const char* Mask;
    const char* Broadcast;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TBroadcastCase& c, std::ostream* os) {
    *os << c.Name;
}

class BroadcastTest : public ::testing::TestWithParam<TBroadcastCase> {};

TEST_P(BroadcastTest, SetsEveryHostBit) {
    const TBroadcastCase& c = GetParam();
    EXPECT_EQ(CalcBroadcastAddress(c.IP, c.Mask), c.Broadcast);
}

const TBroadcastCase BroadcastCases[] = {
    {"class_c", "192.168.1.10", "255.255.255.0", "192.168.1.255"},
    {"class_a", "10.1.2.3", "255.0.0.0", "10.255.255.255"},
    {"partial_octet", "172.16.5.20", "255.255.240.0", "172.16.15.255"},
    {"host_mask", "192.168.1.10", "255.255.255.255", "192.168.1.10"},
    {"empty_mask", "192.168.1.10", "", "255.255.255.255"},
    {"invalid_mask", "192.168.1.10", "255.255.255", "255.255.255.255"},
    {"zero_mask", "192.168.1.10", "0.0.0.0", "255.255.255.255"},
    {"empty_ip", "", "255.255.255.0", "0.0.0.255"},
    {"unassigned_adapter", "0.0.0.0", "0.0.0.0", "255.255.255.255"},
};

INSTANTIATE_TEST_SUITE_P(Table, BroadcastTest, ::testing::ValuesIn(BroadcastCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Adapters through a table of the test's own

TAdapterTableEntry Entry(const char* name, const char* description, const char* ip,
                         const char* mask) {
    return TAdapterTableEntry{name, description, ip, mask};
}

// Each test gets a new fixture object, so entries that one test adds or removes do not reach the
// next.
class FakeAdapterTable : public ::testing::Test {
protected:
    // Installs two callbacks, one for the table and one for the host address. They capture this
    // and read the fields at the time of the call, so a test can change the fields after SetUp.
    void SetUp() override {
        InstallAdapterTableSource(
            TAdapterTableSource{[this](std::vector<TAdapterTableEntry>& entries) {
                                    // Reports failure before touching the caller's vector, so an
                                    // unreadable table delivers no entries at all.
                                    if (!FReadable) {
                                        return false;
                                    }
                                    entries = FEntries;
                                    return true;
                                },
                                [this] { return FHostAddress; }});
    }
    // The installed callbacks point into this fixture and must not outlive it.
    void TearDown() override { RestoreSystemAdapterTableSource(); }

    std::vector<std::string> Lines(const TEthernetAdapterInfoList& list) const {
        std::vector<std::string> lines;
        list.FillComboBox([&](const std::string& line) { lines.push_back(line); });
        return lines;
    }

    // The third adapter has no address assigned. It is there to show that such adapters are listed
    // and can be read by name like the others.
    std::vector<TAdapterTableEntry> FEntries = {
        Entry("{A1}", "Ethernet", "192.168.1.10", "255.255.255.0"),
        Entry("{B2}", "Wireless", "10.1.2.3", "255.0.0.0"),
        Entry("{C3}", "Unplugged", "0.0.0.0", "0.0.0.0"),
    };
    bool FReadable = true;
    std::string FHostAddress;
};

void ExpectRecord(const TEthernetAdapterInfo* record, const char* name, const char* description,
                  const char* ip, const char* mask, const char* broadcast) {
    // Keeps the lines below from following a null pointer. An ASSERT leaves just this helper, not
    // the test that called it, so the caller goes on after the failure.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->AdapterName, name);
    EXPECT_EQ(record->Description, description);
    EXPECT_EQ(record->IPAddress, ip);
    EXPECT_EQ(record->SubnetMask, mask);
    EXPECT_EQ(record->BroadcastAddress, broadcast);
}

TEST_F(FakeAdapterTable, RefreshListsEveryAdapterInTableOrder) {
    TEthernetAdapterInfoList list;
    list.Refresh();
    // An ASSERT, because the items read next exist only if the count is right.
    ASSERT_EQ(list.Count(), 3);
    // The table entries hold no broadcast address; it is worked out from address and mask. The
    // zero mask of {C3} makes it 255.255.255.255.
    ExpectRecord(list.GetItem(0), "{A1}", "Ethernet", "192.168.1.10", "255.255.255.0",
                 "192.168.1.255");
    ExpectRecord(list.GetItem(1), "{B2}", "Wireless", "10.1.2.3", "255.0.0.0", "10.255.255.255");
    ExpectRecord(list.GetItem(2), "{C3}", "Unplugged", "0.0.0.0", "0.0.0.0", "255.255.255.255");
}

TEST_F(FakeAdapterTable, RefreshReplacesInsteadOfAppending) {
    TEthernetAdapterInfoList list;
    list.Refresh();
    list.Refresh();
    EXPECT_EQ(list.Count(), 3);

    // Shrinking the table shows that old records go away as well, which a repeated Refresh of the
    // same three would not prove.
    FEntries.pop_back();
    list.Refresh();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetItem(1)->AdapterName, "{B2}");
}

TEST_F(FakeAdapterTable, UnreadableTableLeavesListAsItWas) {
    TEthernetAdapterInfoList list;
    list.Refresh();
    // The entries change along with the failure, so a list that took them over anyway would show
    // {Z9}.
    FEntries = {Entry("{Z9}", "Other", "1.2.3.4", "255.0.0.0")};
    FReadable = false;
    list.Refresh();
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetItem(0)->AdapterName, "{A1}");
    EXPECT_EQ(list.GetItem(2)->AdapterName, "{C3}");
}

TEST_F(FakeAdapterTable, GetItemOutsideTheListGivesNoRecord) {
    TEthernetAdapterInfoList list;
    EXPECT_EQ(list.GetItem(0), nullptr);
    list.Refresh();
    // The neighbours just outside the three records, and the two extremes of int.
    for (int index : {-1, 3, INT_MIN, INT_MAX}) {
        EXPECT_EQ(list.GetItem(index), nullptr) << index;
    }
    EXPECT_NE(list.GetItem(2), nullptr);
}

TEST_F(FakeAdapterTable, ClearEmptiesTheList) {
    TEthernetAdapterInfoList list;
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    list.Refresh();
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetItem(0), nullptr);
}

TEST_F(FakeAdapterTable, FindAdapterByIPTakesTheLastOfSameAddress) {
    // Shares its address with {A1} but differs in the other fields, so the result shows which of
    // the two was taken. IndexOfAdapter does the opposite and takes the first match.
    FEntries.push_back(Entry("{D4}", "Second Ethernet", "192.168.1.10", "255.255.0.0"));
    std::string mask, name, description;
    ASSERT_TRUE(FindAdapterByIP("192.168.1.10", mask, name, description));
    EXPECT_EQ(mask, "255.255.0.0");
    EXPECT_EQ(name, "{D4}");
    EXPECT_EQ(description, "Second Ethernet");
}

TEST_F(FakeAdapterTable, FailedLookupsLeaveReferencesUntouched) {
    const struct {
        const char* Name;
        bool Readable;
        const char* Key;
    } cases[] = {
        {"no adapter has it", true, "192.168.1.11"},
        {"same address written differently", true, "192.168.001.010"},
        {"name differs in letter case", true, "{a1}"},
        {"table unreadable", false, "{A1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // In the last row the key {A1} does exist, so the unreadable table is the only reason for
        // the lookup by name to fail.
        FReadable = c.Readable;
        std::string first = "keep1", second = "keep2", third = "keep3";
        EXPECT_FALSE(FindAdapterByIP(c.Key, first, second, third));
        EXPECT_FALSE(FindAdapterByName(c.Key, first, second, third));
        EXPECT_EQ(first, "keep1");
        EXPECT_EQ(second, "keep2");
        EXPECT_EQ(third, "keep3");
    }
}

TEST_F(FakeAdapterTable, ReadAdapterFillsFromTheNamedAdapter) {
    TEthernetAdapterInfo record;
    ASSERT_TRUE(record.ReadAdapter("{B2}"));
    ExpectRecord(&record, "{B2}", "Wireless", "10.1.2.3", "255.0.0.0", "10.255.255.255");

    // Reads into the record already filled from {B2}, so each field, the broadcast address
    // included, has to be replaced.
    ASSERT_TRUE(record.ReadAdapter("{C3}"));
    ExpectRecord(&record, "{C3}", "Unplugged", "0.0.0.0", "0.0.0.0", "255.255.255.255");
}

// A failed ReadAdapter leaves the record as it was, whereas a failed ReadLocalHost empties it.
// Callers that reuse a record have to know which of the two they called.
TEST_F(FakeAdapterTable, FailedReadAdapterKeepsTheRecord) {
    TEthernetAdapterInfo record("{B2}", "Wireless", "10.1.2.3", "255.0.0.0");
    EXPECT_FALSE(record.ReadAdapter("{a1}"));
    ExpectRecord(&record, "{B2}", "Wireless", "10.1.2.3", "255.0.0.0", "10.255.255.255");

    FReadable = false;
    EXPECT_FALSE(record.ReadAdapter("{A1}"));
    ExpectRecord(&record, "{B2}", "Wireless", "10.1.2.3", "255.0.0.0", "10.255.255.255");
}

TEST_F(FakeAdapterTable, ReadLocalHostFillsFromTheAdapterCarryingTheHostAddress) {
    // The host address is the key here: the adapter carrying it supplies the rest of the record.
    FHostAddress = "10.1.2.3";
    TEthernetAdapterInfo record;
    ASSERT_TRUE(record.ReadLocalHost());
    ExpectRecord(&record, "{B2}", "Wireless", "10.1.2.3", "255.0.0.0", "10.255.255.255");
}

TEST_F(FakeAdapterTable, FailedReadLocalHostEmptiesTheRecord) {
    // This adapter is found by its address, but its mask has just two groups. ReadLocalHost counts
    // that as a failure, although CalcBroadcastAddress would accept such a mask as zero.
    FEntries.push_back(Entry("{E5}", "Bad mask", "172.16.0.1", "255.255"));
    const struct {
        const char* Name;
        const char* HostAddress;
        bool Readable;
    } cases[] = {
        {"host address carried by no adapter", "192.168.1.11", true},
        {"no host address", "", true},
        {"host address not an IPv4 text", "localhost", true},
        {"adapter mask invalid", "172.16.0.1", true},
        {"table unreadable", "10.1.2.3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FHostAddress = c.HostAddress;
        FReadable = c.Readable;
        // Filled beforehand, so that the check below proves the fields were emptied and not merely
        // never set.
        TEthernetAdapterInfo record("{A1}", "Ethernet", "192.168.1.10", "255.255.255.0");
        EXPECT_FALSE(record.ReadLocalHost());
        ExpectRecord(&record, "", "", "", "", "");
    }
}

TEST_F(FakeAdapterTable, IndexOfAdapterMatchesNameExactlyAndTakesTheFirst) {
    TEthernetAdapterInfoList list;
    list.Add("{A1}", "Ethernet", "192.168.1.10", "255.255.255.0");
    list.Add("{B2}", "Wireless", "10.1.2.3", "255.0.0.0");
    // The same name with another address: the search must stop at index 1 and not go on to 2.
    list.Add("{B2}", "Wireless again", "10.1.2.4", "255.0.0.0");

    const struct {
        const char* Name;
        TEthernetAdapterInfo Record;
        int Index;
    } cases[] = {
        {"first of two with the same name", {"{B2}", "", "", ""}, 1},
        {"only the name is compared", {"{A1}", "Other", "1.1.1.1", "255.0.0.0"}, 0},
        {"letter case differs", {"{a1}", "Ethernet", "192.168.1.10", "255.255.255.0"}, -1},
        {"empty record", {}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list.IndexOfAdapter(c.Record), c.Index) << c.Name;
    }
}

TEST_F(FakeAdapterTable, FillComboBoxAppendsOneLinePerRecord) {
    TEthernetAdapterInfoList list;
    // Holds a line from the start to show that FillComboBox just appends; emptying the target
    // first is left to the caller.
    std::vector<std::string> lines = {"already there"};
    const auto append = [&](const std::string& line) { lines.push_back(line); };

    list.FillComboBox(append);
    EXPECT_EQ(lines, std::vector<std::string>{"already there"});

    list.Refresh();
    list.FillComboBox(append);
    // Each line is the description followed by the address in brackets, in table order, with the
    // unassigned adapter included.
    EXPECT_EQ(lines, (std::vector<std::string>{"already there", "Ethernet (192.168.1.10)",
                                               "Wireless (10.1.2.3)", "Unplugged (0.0.0.0)"}));
}

TEST(EthernetAdapterInfoTest, FourTextConstructorTakesNameDescriptionAddressMask) {
    const TEthernetAdapterInfo record("eth0", "Ethernet", "172.16.5.20", "255.255.240.0");
    ExpectRecord(&record, "eth0", "Ethernet", "172.16.5.20", "255.255.240.0", "172.16.15.255");

    // Clear is tried on a filled copy, so that the empty fields, the calculated broadcast address
    // among them, are its doing.
    TEthernetAdapterInfo cleared = record;
    cleared.Clear();
    ExpectRecord(&cleared, "", "", "", "", "");
}

// ---------------------------------------------------------------------------
// This machine's real interfaces

TEST(SystemAdapterTable, HostAddressIsCarriedByAnAdapter) {
    // This test is not part of the fixture, so it asks for the system's source itself instead of
    // relying on what ran before it.
    RestoreSystemAdapterTableSource();
    const std::string host = GetLocalIPAddress();
    if (host.empty()) {
        GTEST_SKIP() << "this machine has neither a resolvable host name nor a default route";
    }
    TEthernetAdapterInfo record;
    // Ties the two halves of the system's source together: the address it reports for the host has
    // to appear in its own adapter table, with a mask that ReadLocalHost accepts.
    ASSERT_TRUE(record.ReadLocalHost()) << host;
    EXPECT_EQ(record.IPAddress, host);
    EXPECT_FALSE(record.AdapterName.empty());
}

} // namespace
