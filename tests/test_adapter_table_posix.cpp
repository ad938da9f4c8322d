// The Linux adapter-table reader against this machine's real interfaces
// (the Windows twin is test_adapter_table_win32.cpp).
#include "net/adapter_table.h"
#include "net/uEthernetUtils.h"

#include <gtest/gtest.h>

#include <net/if.h>

namespace {

// Reads the adapter list from the running system, so the checks hold values fixed for loopback
// alone and test the other entries by form and order.
TEST(SystemAdapterTable, ListsLoopbackAndEveryInterfaceInKernelOrder) {
    RestoreSystemAdapterTableSource();
    TEthernetAdapterInfoList list;
    list.Refresh();
    ASSERT_GT(list.Count(), 0);

    // Read by name into its own object, so that IndexOfAdapter below has to find a match for an
    // entry that did not come from the list.
    TEthernetAdapterInfo loopback;
    ASSERT_TRUE(loopback.ReadAdapter("lo"));
    EXPECT_EQ(loopback.IPAddress, "127.0.0.1");
    EXPECT_EQ(loopback.SubnetMask, "255.0.0.0");
    EXPECT_EQ(loopback.BroadcastAddress, "127.255.255.255");
    EXPECT_EQ(loopback.Description, "Loopback");
    EXPECT_GE(list.IndexOfAdapter(loopback), 0);

    // Zero is what if_nametoindex returns for an unknown name, so the strict comparison also fails
    // for a name the kernel lacks or lists twice.
    unsigned previousIndex = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const TEthernetAdapterInfo& item = *list.GetItem(i);
        SCOPED_TRACE(item.AdapterName);
        EXPECT_FALSE(item.Description.empty());
        EXPECT_LE(item.Description.size(), 131u);
        EXPECT_TRUE(IsValidIPAddress(item.IPAddress)) << item.IPAddress;
        EXPECT_TRUE(IsValidIPAddress(item.SubnetMask)) << item.SubnetMask;
        const unsigned index = if_nametoindex(item.AdapterName.c_str());
        EXPECT_GT(index, previousIndex);
        previousIndex = index;
    }
}

} // namespace
