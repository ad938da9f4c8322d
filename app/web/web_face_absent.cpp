// The web face where this build has no HTTP library (the Windows builds, for
// now): --http is refused, nothing is served.
#include "web_face.h"

bool TWebFace::Available() {
    return false;
}

TWebFace::TWebFace(TPushService& service, TWallMs started) : FService(service), FStarted(started) {}

TWebFace::~TWebFace() = default;

bool TWebFace::Start(const std::string&, int) {
    return false;
}

void TWebFace::Stop() {}
