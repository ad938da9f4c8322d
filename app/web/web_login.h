// The login in front of every path of the web face: HTTP Basic against the
// users file, answered at once when the gate knows (cached, missing, held
// off) and otherwise after the hashing worker has checked the password.
#pragma once

#include "login_gate.h"
#include "login_worker.h"
#include "web_face.h"

#include <mutex>

class TWebLogin {
public:
    static constexpr const char* Realm = "VelkoPushServer";

    explicit TWebLogin(TUsers users);

    // TWebFaceSettings::Authorise.
    void Authorise(const TWebRequestHead& head, TWebRefusalCallback done);
    // Ends the worker; every check still waiting is answered 503. Before the
    // face stops: the face takes no answers after that.
    void Stop();

private:
    // The worker records what it found: the gate is shared with it.
    std::mutex FLock;
    TLoginGate FGate;
    TLoginWorker FWorker;
};
