#include "web_login.h"

#include <algorithm>
#include <memory>

namespace {

bool SameNameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view AuthorizationOf(const TWebRequestHead& head) {
    for (const auto& [name, value] : head.Fields) {
        if (SameNameNoCase(name, "Authorization"))
            return value;
    }
    return {};
}

TWebRefusal LoginNeeded() {
    return {401,
            {{"WWW-Authenticate", std::string("Basic realm=\"") + TWebLogin::Realm + "\""}},
            "Login needed\n"};
}

TWebRefusal HeldOff() {
    return {429,
            {{"Retry-After", std::to_string(std::chrono::seconds(TLoginGate::HoldOff).count())}},
            "Too many failed logins from this address; try again later\n"};
}

TWebRefusal Busy() {
    return {503, {{"Retry-After", "1"}}, "Too many logins at once; try again\n"};
}

} // namespace

TWebLogin::TWebLogin(TUsers users) : FGate(std::move(users)) {}

void TWebLogin::Authorise(const TWebRequestHead& head, TWebRefusalCallback done) {
    TLoginGate::TAttempt attempt;
    {
        std::lock_guard lock(FLock);
        attempt = FGate.Check(AuthorizationOf(head), head.PeerAddress, TLoginGate::TClock::now());
    }
    switch (attempt.Verdict) {
    case TLoginGate::TVerdict::Allowed:
        return done(std::nullopt);
    case TLoginGate::TVerdict::Refused:
        return done(LoginNeeded());
    case TLoginGate::TVerdict::HeldOff:
        return done(HeldOff());
    case TLoginGate::TVerdict::Verify:
        break;
    }
    // Shared: a job the queue turns away gives its callback back unused.
    auto answer = std::make_shared<TWebRefusalCallback>(std::move(done));
    const bool queued = FWorker.Submit(
        [this, attempt = std::move(attempt), answer, address = head.PeerAddress](bool cancelled) {
            if (cancelled)
                return (*answer)(Busy());
            const bool passed = TLoginGate::Verify(attempt);
            {
                std::lock_guard lock(FLock);
                FGate.Record(attempt, passed, address, TLoginGate::TClock::now());
            }
            (*answer)(passed ? std::nullopt : std::optional<TWebRefusal>(LoginNeeded()));
        });
    if (!queued)
        (*answer)(Busy());
}

void TWebLogin::Stop() {
    FWorker.Stop();
}
