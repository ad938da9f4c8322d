// The web face's TLS settings: the PEM certificate chain and key checked at
// start, TLS 1.2 and 1.3 only.
#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

struct TTlsContextFree {
    void operator()(ssl_ctx_st* context) const;
};
using TTlsContext = std::unique_ptr<ssl_ctx_st, TTlsContextFree>;

// A server context for the certificate chain and key, or null and one line
// naming the file and what is wrong: unreadable, not PEM, not matching each
// other, expired or not yet valid.
TTlsContext LoadTlsContext(const std::string& certificateFile, const std::string& keyFile,
                           std::string& error);
