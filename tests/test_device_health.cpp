// The health book on its own: what a reader asking for changes gets, what
// Reset clears and keeps, and the last hour's minutes.
#include "server/device_health.h"

#include <gtest/gtest.h>

namespace {

// In milliseconds, like the other wall-clock times here. Dividing a time by it gives the number of
// the minute, the form in which the last hour's entries are labelled.
constexpr TWallMs Minute = 60'000;
constexpr TWallMs Start = 1'765'000'000'000; // a December 2025 afternoon

TEST(DeviceHealthBook, AReaderGetsEverythingOnceThenOnlyWhatChanged) {
    TDeviceHealthBook book;
    // CycleEnded names no device: its outcome is credited to the device of the latest
    // PushReceived, so the calls have to come in pairs and in order.
    book.PushReceived(0, 10, 0x7F000001, 5000, Start);
    book.CycleEnded(TCycleReply::Ack, Start + 5);
    book.PushReceived(1, 11, 0x7F000001, 5001, Start + 10);
    book.CycleEnded(TCycleReply::Timeout, Start + 1010);

    // A reader that holds nothing yet passes 0 for both marks and gets the full list. It then
    // hands back the Generation and Change it received to ask for what is newer.
    const THealthSnapshot full = book.Snapshot(0, 0, Start + 2000);
    ASSERT_EQ(full.Devices.size(), 2u);
    EXPECT_EQ(full.Devices[0].Acks, 1u);
    EXPECT_EQ(full.Devices[1].Timeouts, 1u);
    EXPECT_EQ(full.Devices[1].LastReply, TCycleReply::Timeout);

    const THealthSnapshot nothingNew = book.Snapshot(full.Generation, full.Change, Start + 2000);
    EXPECT_TRUE(nothingNew.Devices.empty());
    // The count still covers the whole book, so an empty Devices list means that nothing changed,
    // not that there are no devices.
    EXPECT_EQ(nothingNew.DeviceCount, 2u);

    book.PushReceived(0, 10, 0x7F000001, 5000, Start + 3000);
    book.CycleEnded(TCycleReply::Nak, Start + 3004);
    const THealthSnapshot changed = book.Snapshot(full.Generation, full.Change, Start + 4000);
    ASSERT_EQ(changed.Devices.size(), 1u);
    EXPECT_EQ(changed.Devices[0].Nad, 10);
    // A changed device comes with its running counts, not with the difference: 2 pushes, although
    // just one came since the full snapshot.
    EXPECT_EQ(changed.Devices[0].Pushes, 2u);
    EXPECT_EQ(changed.Devices[0].Naks, 1u);
    EXPECT_EQ(changed.Devices[0].FirstSeen, Start);
    // The time of the last push, not of the cycle's end at Start + 3004.
    EXPECT_EQ(changed.Devices[0].LastSeen, Start + 3000);
}

TEST(DeviceHealthBook, ClearEmptiesTheListButKeepsTheTotalsAndTheCycleUnderWayCountsOnlyThere) {
    TDeviceHealthBook book;
    book.PushReceived(0, 10, 0x7F000001, 5000, Start);
    const THealthSnapshot before = book.Snapshot(0, 0, Start);
    book.Clear();
    // The cycle of the cleared device ends after the reset.
    book.CycleEnded(TCycleReply::Ack, Start + 5);

    const THealthSnapshot after = book.Snapshot(before.Generation, before.Change, Start + 10);
    // A new generation tells the reader that its copy of the list no longer applies, which an
    // empty list of changes could not.
    EXPECT_NE(after.Generation, before.Generation);
    EXPECT_EQ(after.DeviceCount, 0u);
    EXPECT_TRUE(after.Devices.empty());
    EXPECT_FALSE(after.LastConnection.Shown);
    EXPECT_EQ(after.Totals.Pushes, 1u);
    // The push was counted before Clear and its answer after it, yet both reach the totals.
    EXPECT_EQ(after.Totals.Acks, 1u);

    // A device seen after the reset starts its counts afresh.
    book.PushReceived(0, 10, 0x7F000001, 5000, Start + 20);
    book.CycleEnded(TCycleReply::Ack, Start + 25);
    const THealthSnapshot again = book.Snapshot(0, 0, Start + 30);
    ASSERT_EQ(again.Devices.size(), 1u);
    EXPECT_EQ(again.Devices[0].Pushes, 1u);
    EXPECT_EQ(again.Devices[0].Acks, 1u);
    // One from the cycle that outlived the reset and one from the new push, while the device
    // itself shows 1.
    EXPECT_EQ(again.Totals.Acks, 2u);
}

TEST(DeviceHealthBook, TheLastHourKeepsSixtyMinutesOldestFirst) {
    TDeviceHealthBook book;
    // One cycle a minute for 90 minutes, every third one a time-out.
    for (int minute = 0; minute < 90; ++minute) {
        book.PushReceived(0, 1, 1, 1, Start + minute * Minute);
        book.CycleEnded(minute % 3 ? TCycleReply::Ack : TCycleReply::Timeout,
                        Start + minute * Minute + 1);
    }
    const THealthSnapshot snapshot = book.Snapshot(0, 0, Start + 89 * Minute + 2);
    // Minutes 0 to 89 were recorded and the last sixty remain, 30 to 89.
    ASSERT_EQ(snapshot.LastHour.size(), 60u);
    // Start lies 40 seconds into minute 29,416,666, so the whole division gives 29,416,696 here.
    // The entry is labelled with the minute on the clock, not with one counted from the first
    // push.
    EXPECT_EQ(snapshot.LastHour.front().Minute, (Start + 30 * Minute) / Minute);
    EXPECT_EQ(snapshot.LastHour.back().Minute, (Start + 89 * Minute) / Minute);
    // 30 % 3 is 0, hence a time-out; 89 % 3 is 2, hence an Ack.
    EXPECT_EQ(snapshot.LastHour.front().Timeouts, 1u); // minute 30
    EXPECT_EQ(snapshot.LastHour.back().Acks, 1u);      // minute 89
    // An hour of silence later, nothing of it is left.
    EXPECT_TRUE(book.Snapshot(0, 0, Start + 150 * Minute).LastHour.empty());
}

TEST(DeviceHealthBook, RequestDelaysFallIntoTheirBuckets) {
    TDeviceHealthBook book;
    using std::chrono::microseconds;
    book.RequestSent(microseconds(20));        // first bucket, 50 us
    book.RequestSent(microseconds(100));       // on a bound: that bucket, 100 us
    book.RequestSent(microseconds(3000));      // 5 ms
    book.RequestSent(std::chrono::seconds(2)); // beyond the last bound
    const THealthTotals totals = book.Snapshot().Totals;
    EXPECT_EQ(totals.RequestsSent, 4u);
    EXPECT_EQ(totals.RequestDelayCounts[0], 1u);
    EXPECT_EQ(totals.RequestDelayCounts[1], 1u);
    EXPECT_EQ(totals.RequestDelayCounts[6], 1u);
    EXPECT_EQ(totals.RequestDelayCounts.back(), 1u);
    // The sum is in seconds: 20 + 100 + 3000 microseconds make 0.00312, plus the 2 seconds. It is
    // compared with a tolerance because it is a floating-point sum.
    EXPECT_NEAR(totals.RequestDelaySum, 2.00312, 1e-9);
}

TEST(DeviceHealthBook, SlicesGiveTheWholeListAndNothingOnceItWasCleared) {
    TDeviceHealthBook book;
    for (std::size_t i = 0; i < 7; ++i)
        book.PushReceived(i, static_cast<std::int32_t>(100 + i), 1, 1, Start);
    // The summary carries the generation and the count but no devices; the reader uses both to
    // fetch the list in slices.
    const THealthSnapshot summary = book.Summary(Start);
    EXPECT_TRUE(summary.Devices.empty());
    EXPECT_EQ(summary.DeviceCount, 7u);
    std::vector<std::int32_t> nads;
    for (std::size_t from = 0; from < summary.DeviceCount; from += 3)
        for (const TDeviceHealth& device : book.DeviceSlice(summary.Generation, from, 3))
            nads.push_back(device.Nad);
    // Slices of 3 start at 0, 3 and 6, so the last one holds a single device. None is missing or
    // repeated, and the order is kept.
    EXPECT_EQ(nads, (std::vector<std::int32_t>{100, 101, 102, 103, 104, 105, 106}));
    book.Clear();
    book.PushReceived(0, 200, 1, 1, Start);
    // Position 0 is filled again by now, but the old generation gets nothing, so a reader halfway
    // through its slices cannot mix the old list with the new one.
    EXPECT_TRUE(book.DeviceSlice(summary.Generation, 0, 3).empty());
}

} // namespace
