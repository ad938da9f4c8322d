// The web face's login without a server: scrypt hashes in their PHC form,
// the users file, Basic credentials, the gate's cache and hold-off on a
// clock of the test's own, and the worker's bounded queue.
#include "login_gate.h"
#include "login_worker.h"
#include "password_hash.h"
#include "users_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// One real hash for the whole file: each costs tens of milliseconds.
const std::string& AliceHash() {
    // The static is filled on the first call, and later calls return the same string, salt
    // included. Tests can therefore compare against AliceHash() directly, which two separate
    // HashPassword calls would not allow.
    static const std::string hash = HashPassword("correct horse");
    return hash;
}

// Encodes in base64 by hand: each three bytes form one 24-bit number, which is read back as four
// 6-bit indexes into the alphabet. For "bob:x", "bob" gives "Ym9i" and the two bytes left over
// give "Ong=", so the result is "Basic Ym9iOng=". An empty input gives just the scheme and its
// space.
std::string BasicOf(const std::string& credentials) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < credentials.size(); i += 3) {
        // The casts go through unsigned char because plain char may be signed. A byte above 127
        // would then be sign-extended and overwrite the bits of its neighbours.
        unsigned value = static_cast<unsigned char>(credentials[i]) << 16;
        if (i + 1 < credentials.size())
            value |= static_cast<unsigned char>(credentials[i + 1]) << 8;
        if (i + 2 < credentials.size())
            value |= static_cast<unsigned char>(credentials[i + 2]);
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        // A last group of one byte ends in two '=' signs and a group of two bytes in one. Bits
        // without a byte behind them stay zero.
        out += i + 1 < credentials.size() ? alphabet[(value >> 6) & 63] : '=';
        out += i + 2 < credentials.size() ? alphabet[value & 63] : '=';
    }
    return "Basic " + out;
}

TEST(PasswordHash, RoundTripInPhcFormWithAFreshSaltEachTime) {
    const std::string& hash = AliceHash();
    // The lengths follow from base64 without padding: 22 signs hold a 16-byte salt (128 of 132
    // bits) and 43 signs hold a 32-byte sum (256 of 258 bits).
    EXPECT_TRUE(std::regex_match(
        hash, std::regex(R"(\$scrypt\$ln=14,r=8,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
        << hash;
    EXPECT_TRUE(ValidPasswordHash(hash));
    EXPECT_TRUE(VerifyPassword("correct horse", hash));
    EXPECT_FALSE(VerifyPassword("correct horsf", hash));
    EXPECT_FALSE(VerifyPassword("", hash));
    // The same password must give another string, so a login can't be checked by hashing again and
    // comparing strings. VerifyPassword has to take the salt from the stored hash.
    const std::string again = HashPassword("correct horse");
    EXPECT_NE(again, hash);
    EXPECT_TRUE(VerifyPassword("correct horse", again));
}

TEST(PasswordHash, OnlyBoundedWellFormedHashesAreAccepted) {
    const std::string salt = "AAAAAAAAAAAAAAAAAAAAAA";
    const std::string sum = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    struct TCase {
        const char* Name;
        std::string Hash;
        bool Valid;
    };
    // scrypt needs about 128 * 2^ln * r bytes, so the default form takes 16 MiB, ln=18 with r=1
    // takes 32 MiB, and ln=20 with r=8 would take 1 GiB. The bad sums drop one sign and add
    // another, so the length stays right and only the last sign is at fault. That sign has two
    // spare bits, which must be zero: 'B' sets one of them.
    const TCase cases[] = {
        {"the default form", "$scrypt$ln=14,r=8,p=1$" + salt + "$" + sum, true},
        {"the largest cost allowed", "$scrypt$ln=18,r=1,p=4$" + salt + "$" + sum, true},
        {"another algorithm", "$argon2id$ln=14,r=8,p=1$" + salt + "$" + sum, false},
        {"1 GiB asked for", "$scrypt$ln=20,r=8,p=1$" + salt + "$" + sum, false},
        {"N beyond the bound", "$scrypt$ln=21,r=1,p=1$" + salt + "$" + sum, false},
        {"too many lanes", "$scrypt$ln=14,r=8,p=5$" + salt + "$" + sum, false},
        {"a zero", "$scrypt$ln=0,r=8,p=1$" + salt + "$" + sum, false},
        {"a leading zero", "$scrypt$ln=014,r=8,p=1$" + salt + "$" + sum, false},
        {"a huge number", "$scrypt$ln=99999999999999999999,r=8,p=1$" + salt + "$" + sum, false},
        {"parameters out of order", "$scrypt$r=8,ln=14,p=1$" + salt + "$" + sum, false},
        {"a parameter missing", "$scrypt$ln=14,r=8$" + salt + "$" + sum, false},
        {"padding", "$scrypt$ln=14,r=8,p=1$" + salt + "==$" + sum, false},
        {"a sign outside base64", "$scrypt$ln=14,r=8,p=1$" + salt + "$" + sum.substr(1) + "-",
         false},
        {"stray bits in the last sign", "$scrypt$ln=14,r=8,p=1$" + salt + "$" + sum.substr(1) + "B",
         false},
        {"a salt too short", "$scrypt$ln=14,r=8,p=1$AAAAAAA$" + sum, false},
        {"no hash", "$scrypt$ln=14,r=8,p=1$" + salt, false},
        {"a field too many", "$scrypt$ln=14,r=8,p=1$" + salt + "$" + sum + "$" + sum, false},
        {"empty", "", false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ValidPasswordHash(c.Hash), c.Valid) << c.Name;
        // A malformed or too costly hash must also make VerifyPassword answer false, so a caller
        // that skips ValidPasswordHash still gets a refusal.
        if (!c.Valid) {
            EXPECT_FALSE(VerifyPassword("", c.Hash)) << c.Name;
        }
    }
}

TEST(BasicAuthorization, NameAndPasswordOrNothing) {
    struct TCase {
        const char* Name;
        std::string Value;
        bool Parsed;
        const char* User;
        const char* Password;
    };
    // Only the first colon separates, so "alice:a:b" gives the password "a:b". The substr(6) cuts
    // off "Basic " to put the scheme back in small letters. The impossible length is 17 signs:
    // after four full groups one sign is left, and its 6 bits can't make a byte.
    const TCase cases[] = {
        {"plain", BasicOf("alice:secret"), true, "alice", "secret"},
        {"a colon in the password", BasicOf("alice:a:b"), true, "alice", "a:b"},
        {"an empty password", BasicOf("alice:"), true, "alice", ""},
        {"the scheme in small letters", "basic " + BasicOf("bob:x").substr(6), true, "bob", "x"},
        {"no colon", BasicOf("alice"), false, "", ""},
        {"another scheme", "Bearer abc", false, "", ""},
        {"not base64", "Basic !!!!", false, "", ""},
        {"a length that cannot be", "Basic YWxpY2U6c2VjcmV0c", false, "", ""},
        {"empty", "", false, "", ""},
    };
    for (const TCase& c : cases) {
        const auto credentials = ParseBasicAuthorization(c.Value);
        // This is an ASSERT so that the test stops at a wrong parse. The User and Password of a
        // refused case are never compared.
        ASSERT_EQ(credentials.has_value(), c.Parsed) << c.Name;
        if (credentials) {
            EXPECT_EQ(credentials->Name, c.User) << c.Name;
            EXPECT_EQ(credentials->Password, c.Password) << c.Name;
        }
    }
}

class UsersFile : public ::testing::Test {
protected:
    // Binary mode keeps the line ends as the case spells them, so CRLF is tested as such on every
    // platform. The stream is a temporary: it closes at the end of the statement, so the text is
    // on disk before the path is returned. Each call replaces the previous text.
    std::string Write(const std::string& text) {
        std::ofstream(FPath, std::ios::binary) << text;
        return FPath;
    }
    void TearDown() override { std::filesystem::remove(FPath); }
    // The test's name is part of the path, so tests of this fixture don't share a file.
    // current_test_info() can be used here because the fixture is constructed while its test is
    // the current one.
    std::string FPath =
        (std::filesystem::temp_directory_path() /
         ("velko_users_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
          ::testing::UnitTest::GetInstance()->current_test_info()->name()))
            .string();
};

TEST_F(UsersFile, ReadsUsersAndNamesTheLineOfAnyFault) {
    const std::string good = "alice:" + AliceHash();
    struct TCase {
        const char* Name;
        std::string Text;
        std::string Error; // empty: read
    };
    const TCase cases[] = {
        {"comments, blank lines and CRLF",
         "# the office\n\n" + good + "\r\nbob:" + AliceHash() + "\n", ""},
        {"no colon", good + "\nbob\n", "line 2: not name:hash"},
        {"a password instead of a hash", std::string("\n") + "alice:hunter2-secret\n",
         "line 2: the hash is not one"},
        {"an empty name", ":" + AliceHash() + "\n", "line 1: the name is empty"},
        {"a name twice", good + "\n" + good + "\n", "line 2: the name is given twice"},
        {"no users at all", "# nobody\n", ": no users"},
    };
    for (const TCase& c : cases) {
        TUsers users;
        std::string error;
        const bool read = ReadUsersFile(Write(c.Text), users, error);
        EXPECT_EQ(read, c.Error.empty()) << c.Name << ": " << error;
        if (c.Error.empty()) {
            // A case with an empty Error must yield exactly alice and bob, so a new readable case
            // has to hold these two.
            EXPECT_EQ(users.size(), 2u) << c.Name;
            EXPECT_EQ(users["bob"], AliceHash()) << c.Name;
        } else {
            // rfind with position 0 can match only at the start, so this asks that the message
            // begins with the file's path.
            EXPECT_EQ(error.rfind(FPath, 0), 0u) << c.Name << ": " << error;
            EXPECT_NE(error.find(c.Error), std::string::npos) << c.Name << ": " << error;
            // Someone may put a plain password where the hash belongs, and the message must not
            // repeat it.
            EXPECT_EQ(error.find("hunter2"), std::string::npos) << c.Name << ": " << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << c.Name;
        }
    }
    TUsers users;
    std::string error;
    EXPECT_FALSE(ReadUsersFile(FPath + ".missing", users, error));
    EXPECT_EQ(error, "cannot read the users file " + FPath + ".missing");
}

class LoginGate : public ::testing::Test {
protected:
    // Verify is run for real where the test needs its answer.
    TLoginGate::TVerdict Try(const std::string& authorization, const std::string& address) {
        // Follows the gate's protocol: Check decides, Verify does the slow hashing, and Record
        // tells the gate the outcome. The value returned is the verdict of Check, not the outcome,
        // so a first right login also returns Verify.
        const TLoginGate::TAttempt attempt = FGate.Check(authorization, address, FNow);
        if (attempt.Verdict == TLoginGate::TVerdict::Verify)
            FGate.Record(attempt, TLoginGate::Verify(attempt), address, FNow);
        return attempt.Verdict;
    }
    TLoginGate FGate{TUsers{{"alice", AliceHash()}}};
    // The gate gets its time as an argument, so tests move this value by hand and need no
    // sleeping.
    TLoginGate::TClock::time_point FNow{std::chrono::hours(1000)};
};

TEST_F(LoginGate, ARightLoginIsHashedOnceThenCachedForAWhile) {
    const std::string right = BasicOf("alice:correct horse");
    EXPECT_EQ(Try(right, "10.0.0.1"), TLoginGate::TVerdict::Verify);
    // One second before the end, the login is Allowed even from another address. Two seconds later
    // it is one second past CacheLife and must be hashed again, which also shows that the hit in
    // between did not prolong the entry.
    FNow += TLoginGate::CacheLife - 1s;
    EXPECT_EQ(FGate.Check(right, "10.0.0.2", FNow).Verdict, TLoginGate::TVerdict::Allowed);
    FNow += 2s;
    EXPECT_EQ(FGate.Check(right, "10.0.0.1", FNow).Verdict, TLoginGate::TVerdict::Verify);
}

TEST_F(LoginGate, WrongAndUnknownAreHashedTheSameAndNeverCached) {
    for (const std::string& who :
         {std::string("alice:wrong"), std::string("mallory:correct horse")}) {
        // An unknown name gets a valid hash to work on as well, so the time an answer takes
        // doesn't tell whether the name exists. Mallory sends Alice's right password and must
        // still fail.
        const auto attempt = FGate.Check(BasicOf(who), "10.0.0.1", FNow);
        ASSERT_EQ(attempt.Verdict, TLoginGate::TVerdict::Verify) << who;
        EXPECT_TRUE(ValidPasswordHash(attempt.Hash)) << who;
        // The first 22 characters are "$scrypt$ln=14,r=8,p=1$", the algorithm and its cost without
        // the salt.
        EXPECT_EQ(attempt.Hash.substr(0, 22), AliceHash().substr(0, 22)) << who; // same cost
        EXPECT_FALSE(TLoginGate::Verify(attempt)) << who;
        FGate.Record(attempt, false, "10.0.0.1", FNow);
        EXPECT_EQ(FGate.Check(BasicOf(who), "10.0.0.1", FNow).Verdict, TLoginGate::TVerdict::Verify)
            << who;
    }
    // Without usable credentials there is nothing to hash, so the verdict is Refused and not
    // Verify.
    EXPECT_EQ(FGate.Check("", "10.0.0.1", FNow).Verdict, TLoginGate::TVerdict::Refused);
    EXPECT_EQ(FGate.Check("Bearer x", "10.0.0.1", FNow).Verdict, TLoginGate::TVerdict::Refused);
}

TEST_F(LoginGate, RepeatedFailuresHoldOneAddressOffForAWhile) {
    // One attempt is recorded again and again with a given outcome, so the test counts failures
    // without running scrypt for each.
    const auto wrong = FGate.Check(BasicOf("alice:wrong"), "10.0.0.9", FNow);
    for (int i = 0; i < TLoginGate::FailuresAllowed; ++i) {
        EXPECT_EQ(FGate.Check(BasicOf("alice:wrong"), "10.0.0.9", FNow).Verdict,
                  TLoginGate::TVerdict::Verify)
            << i;
        FGate.Record(wrong, false, "10.0.0.9", FNow);
    }
    // Even the right password waits; other addresses do not.
    EXPECT_EQ(FGate.Check(BasicOf("alice:correct horse"), "10.0.0.9", FNow).Verdict,
              TLoginGate::TVerdict::HeldOff);
    EXPECT_EQ(FGate.Check(BasicOf("alice:wrong"), "10.0.0.10", FNow).Verdict,
              TLoginGate::TVerdict::Verify);
    // FNow has not moved since the last failure, so this is exactly HoldOff later: at that instant
    // the address is already free again.
    FNow += TLoginGate::HoldOff;
    EXPECT_EQ(FGate.Check(BasicOf("alice:wrong"), "10.0.0.9", FNow).Verdict,
              TLoginGate::TVerdict::Verify);
}

TEST_F(LoginGate, FailuresSpreadBeyondTheWindowAreNotHeldOff) {
    const auto wrong = FGate.Check(BasicOf("alice:wrong"), "10.0.0.9", FNow);
    for (int i = 0; i < 3 * TLoginGate::FailuresAllowed; ++i) {
        FGate.Record(wrong, false, "10.0.0.9", FNow);
        // With 5 failures allowed in 60 seconds, for example, the gap would be 15 seconds and the
        // fifth failure would come just as the first turns 60 seconds old, which no longer counts.
        // FailuresAllowed must be above 1, and the division should leave no remainder, or shorter
        // gaps would bring one failure too many into the window.
        FNow += std::chrono::seconds(TLoginGate::FailureWindow) / (TLoginGate::FailuresAllowed - 1);
        ASSERT_EQ(FGate.Check(BasicOf("alice:wrong"), "10.0.0.9", FNow).Verdict,
                  TLoginGate::TVerdict::Verify)
            << i;
    }
}

TEST_F(LoginGate, TablesStayBoundedAndKeepWhatMatters) {
    // An address held off survives a flood of other addresses' failures.
    const auto wrong = FGate.Check(BasicOf("alice:wrong"), "10.0.0.9", FNow);
    for (int i = 0; i < TLoginGate::FailuresAllowed; ++i)
        FGate.Record(wrong, false, "10.0.0.9", FNow);
    for (std::size_t i = 0; i < 3 * TLoginGate::AddressesTracked; ++i)
        FGate.Record(wrong, false,
                     "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), FNow);
    EXPECT_EQ(FGate.Check(BasicOf("alice:wrong"), "10.0.0.9", FNow).Verdict,
              TLoginGate::TVerdict::HeldOff);
    // The cache keeps its newest logins.
    for (std::size_t i = 0; i <= TLoginGate::CacheEntries; ++i) {
        const auto attempt = FGate.Check(BasicOf("alice:" + std::to_string(i)), "10.0.0.1", FNow);
        // The outcome is given as true without hashing, so each made-up password becomes a cached
        // login. The loop runs CacheEntries + 1 times, one more than fits, and the second between
        // logins makes number 0 the oldest. CacheEntries seconds must stay below CacheLife, or
        // number 1 would have expired by the checks below.
        FGate.Record(attempt, true, "10.0.0.1", FNow);
        FNow += 1s;
    }
    EXPECT_EQ(FGate.Check(BasicOf("alice:0"), "10.0.0.1", FNow).Verdict,
              TLoginGate::TVerdict::Verify);
    EXPECT_EQ(FGate.Check(BasicOf("alice:1"), "10.0.0.1", FNow).Verdict,
              TLoginGate::TVerdict::Allowed);
    EXPECT_EQ(
        FGate.Check(BasicOf("alice:" + std::to_string(TLoginGate::CacheEntries)), "10.0.0.1", FNow)
            .Verdict,
        TLoginGate::TVerdict::Allowed);
}

// Keeps the worker on one job until released, so the next ones queue.
void Occupy(TLoginWorker& worker, std::shared_future<void> released) {
    // Shared ownership keeps the promise alive while set_value is still finishing on the worker's
    // thread, though Occupy may have returned by then. It also keeps the lambda copyable, which a
    // promise held by value would not.
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> running = started->get_future();
    ASSERT_TRUE(worker.Submit([started, released](bool) {
        started->set_value();
        released.wait();
    }));
    // Waits until the job has really started. A job still in the queue would take up a place, and
    // a test that fills the queue would find one place too few.
    running.wait();
}

TEST(LoginWorker, RunsJobsInOrderAndTurnsAwayAFullQueue) {
    TLoginWorker worker;
    std::promise<void> release;
    Occupy(worker, release.get_future().share());
    std::atomic<int> ran = 0;
    std::promise<void> last;
    for (std::size_t i = 0; i < TLoginWorker::QueueLimit; ++i) {
        ASSERT_TRUE(worker.Submit([&, i](bool cancelled) {
            EXPECT_FALSE(cancelled);
            // ran counts the jobs before this one, so job i must find exactly i.
            EXPECT_EQ(ran.fetch_add(1), static_cast<int>(i));
            if (i + 1 == TLoginWorker::QueueLimit)
                last.set_value();
        }));
    }
    // This must come before the release, while the queue is surely full. The job itself reports a
    // failure, so it would show if a refused job were run after all.
    EXPECT_FALSE(worker.Submit([](bool) { ADD_FAILURE() << "a job beyond the queue ran"; }));
    release.set_value();
    last.get_future().wait();
    EXPECT_EQ(ran.load(), static_cast<int>(TLoginWorker::QueueLimit));
    EXPECT_TRUE(worker.Submit([](bool) {}));
}

TEST(LoginWorker, AStopAnswersEveryQueuedJobOnceAndTakesNoMore) {
    TLoginWorker worker;
    std::promise<void> release;
    Occupy(worker, release.get_future().share());
    std::atomic<int> ran = 0, cancelled = 0;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(worker.Submit([&](bool stopped) { ++(stopped ? cancelled : ran); }));
    // Stop runs on a thread of its own so that the release can follow even if Stop waits for the
    // job in progress. Called directly, such a wait would never end.
    std::thread stopper([&] { worker.Stop(); });
    release.set_value();
    stopper.join();
    // How many jobs run before the stop takes hold depends on timing: 3 run and 5 cancelled is as
    // good as 0 and 8. Only the sum is certain, and it would be off if a job were dropped or
    // answered twice.
    EXPECT_EQ(ran + cancelled, 8);
    EXPECT_FALSE(worker.Submit([](bool) { ADD_FAILURE() << "a job after the stop ran"; }));
}

} // namespace
