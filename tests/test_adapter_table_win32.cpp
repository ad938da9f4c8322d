// The Windows adapter-table reader against the real GetAdaptersInfo. This is the
// one test that calls the IP helper itself: it checks the reader's seam, the first
// call with a 640-byte buffer and the one retry at the size the system asks for.
#include "net/adapter_table.h"
#include "net/code_page_win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

namespace {

constexpr ULONG FirstBufferSize = 640;

struct TTableRead {
    DWORD Result = ERROR_SUCCESS;
    ULONG Size = 0; // what the call wrote back
    std::vector<unsigned char> Buffer;
};

TTableRead CallGetAdaptersInfo(ULONG bufferSize) {
    TTableRead read;
    read.Size = bufferSize;
    read.Buffer.resize(bufferSize == 0 ? 1 : bufferSize);
    read.Result = GetAdaptersInfo(
        bufferSize == 0 ? nullptr : reinterpret_cast<IP_ADAPTER_INFO*>(read.Buffer.data()),
        &read.Size);
    return read;
}

std::string Text(const char* field, std::size_t width) {
    return std::string(field, strnlen(field, width));
}

std::vector<TAdapterTableEntry> Entries(const TTableRead& read) {
    std::vector<TAdapterTableEntry> entries;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_INFO*>(read.Buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        entries.push_back({Text(adapter->AdapterName, sizeof adapter->AdapterName),
                           AnsiToUtf8(Text(adapter->Description, sizeof adapter->Description)),
                           Text(adapter->IpAddressList.IpAddress.String, 16),
                           Text(adapter->IpAddressList.IpMask.String, 16)});
    }
    return entries;
}

// The table read independently of the reader: ask for the size, then read it.
struct TSystemTable {
    bool Readable = false;
    ULONG NeededSize = 0;
    std::vector<TAdapterTableEntry> Entries;
};

TSystemTable ReadTableDirectly() {
    TSystemTable table;
    const TTableRead sizeQuery = CallGetAdaptersInfo(0);
    if (sizeQuery.Result != ERROR_BUFFER_OVERFLOW) {
        return table;
    }
    const TTableRead full = CallGetAdaptersInfo(sizeQuery.Size);
    if (full.Result != ERROR_SUCCESS) {
        return table;
    }
    table.Readable = true;
    table.NeededSize = sizeQuery.Size;
    table.Entries = Entries(full);
    return table;
}

void ExpectSameEntries(const std::vector<TAdapterTableEntry>& actual,
                       const std::vector<TAdapterTableEntry>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].AdapterName);
        EXPECT_EQ(actual[i].AdapterName, expected[i].AdapterName);
        EXPECT_EQ(actual[i].Description, expected[i].Description);
        EXPECT_EQ(actual[i].IpAddress, expected[i].IpAddress);
        EXPECT_EQ(actual[i].IpMask, expected[i].IpMask);
    }
}

class Win32AdapterTable : public ::testing::Test {
protected:
    void SetUp() override { RestoreSystemAdapterTableSource(); }
};

TEST_F(Win32AdapterTable, ReaderListsWhatTheSystemReportsInItsOrder) {
    const TSystemTable table = ReadTableDirectly();
    std::vector<TAdapterTableEntry> entries;
    const bool read = ReadAdapterTable(entries);
    // No adapter at all is the system's ERROR_NO_DATA, which the reader treats as a failure.
    ASSERT_EQ(read, table.Readable);
    ExpectSameEntries(entries, table.Entries);
}

TEST_F(Win32AdapterTable, FirstCallOf640BytesFitsOrAsksForTheSizeTheRetryUses) {
    const TSystemTable table = ReadTableDirectly();
    if (!table.Readable) {
        GTEST_SKIP() << "the system lists no adapter";
    }
    const TTableRead first = CallGetAdaptersInfo(FirstBufferSize);
    if (table.NeededSize <= FirstBufferSize) {
        // One adapter on a 32-bit build: the first call is the only one.
        ASSERT_EQ(first.Result, static_cast<DWORD>(ERROR_SUCCESS));
        ExpectSameEntries(Entries(first), table.Entries);
    } else {
        // The reader's retry path: the first call must hand back the size it needs.
        ASSERT_EQ(first.Result, static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
        EXPECT_EQ(first.Size, table.NeededSize);
        const TTableRead retry = CallGetAdaptersInfo(first.Size);
        ASSERT_EQ(retry.Result, static_cast<DWORD>(ERROR_SUCCESS));
        ExpectSameEntries(Entries(retry), table.Entries);
    }
    std::vector<TAdapterTableEntry> entries;
    ASSERT_TRUE(ReadAdapterTable(entries));
    ExpectSameEntries(entries, table.Entries);
    RecordProperty("RetryTaken", table.NeededSize > FirstBufferSize ? "yes" : "no");
}

// Descriptions come in the system's code page; the program holds UTF-8.
struct TCodePageCase {
    const char* Name;
    const char* Bytes;
    const char* Utf8;
};

void PrintTo(const TCodePageCase& c, std::ostream* os) {
    *os << c.Name;
}

class CodePage1252 : public ::testing::TestWithParam<TCodePageCase> {};

TEST_P(CodePage1252, BecomesUtf8) {
    EXPECT_EQ(CodePageToUtf8(GetParam().Bytes, 1252), GetParam().Utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodePage1252,
    ::testing::Values(
        TCodePageCase{"ascii_unchanged", "Intel(R) PRO/1000 MT", "Intel(R) PRO/1000 MT"},
        TCodePageCase{"empty", "", ""},
        TCodePageCase{"accented_letter", "R\xE9seau", "R\xC3\xA9seau"},
        TCodePageCase{"en_dash_and_accent", "Intel(R) Ethernet Connection \x96 R\xE9seau",
                      "Intel(R) Ethernet Connection \xE2\x80\x93 R\xC3\xA9seau"},
        TCodePageCase{"euro_sign", "\x80", "\xE2\x82\xAC"},
        TCodePageCase{"german_letters", "Netzwerkbr\xFC\x63ke Gro\xDF",
                      "Netzwerkbr\xC3\xBC\x63ke Gro\xC3\x9F"},
        TCodePageCase{"last_byte", "\xFF", "\xC3\xBF"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
