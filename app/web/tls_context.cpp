/*
 * Builds the server's TLS context from a certificate file and a key file. LoadTlsContext sets the
 * protocol rules first, then loads and checks the certificate, then the key against it. The first
 * step that fails writes a readable message to error and returns null; on success error is left as
 * it was. OpenSSL's error queue is cleared on the way, so one failure's reason is not taken for
 * another's.
 */
#include "tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>

namespace {

// TLS 1.2 with forward secrecy and an AEAD cipher only; TLS 1.3 keeps
// OpenSSL's own list, which is all of that already.
constexpr const char* Tls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// OpenSSL's reason for the last failure, without its codes.
std::string LastSslReason() {
    // The reason is peeked at before the queue is emptied; clearing first would lose it.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "unknown error";
}

// Opening the file beforehand separates a missing or forbidden file from one with wrong contents,
// which gets a different message.
bool Readable(const std::string& file) {
    std::FILE* handle = std::fopen(file.c_str(), "rb");
    if (!handle)
        return false;
    std::fclose(handle);
    return true;
}

// Empty when the certificate is valid now.
std::string CheckValidity(X509* certificate) {
    // OpenSSL returns 0 when it cannot interpret the time, so both comparisons count 0 as a
    // failure.
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) >= 0)
        return "the certificate is not valid yet";
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) <= 0)
        return "the certificate has expired";
    return {};
}

} // namespace

void TTlsContextFree::operator()(ssl_ctx_st* context) const {
    SSL_CTX_free(context);
}

TTlsContext LoadTlsContext(const std::string& certificateFile, const std::string& keyFile,
                           std::string& error) {
    ERR_clear_error();
    TTlsContext context(SSL_CTX_new(TLS_server_method()));
    if (!context) {
        error = "cannot set up TLS: " + LastSslReason();
        return nullptr;
    }
    SSL_CTX* raw = context.get();
    // A key behind a passphrase is refused rather than asked for on a
    // terminal that a service does not have.
    SSL_CTX_set_default_passwd_cb(raw, [](char*, int, int, void*) { return 0; });
    SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
    // With the server's preference set, the order of Tls12Ciphers decides which shared cipher a
    // TLS 1.2 connection gets.
    SSL_CTX_set_options(raw, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                 SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_set_cipher_list(raw, Tls12Ciphers) != 1) {
        error = "cannot set up TLS: " + LastSslReason();
        return nullptr;
    }
    if (!Readable(certificateFile)) {
        error = "cannot read the TLS certificate " + certificateFile;
        return nullptr;
    }
    if (SSL_CTX_use_certificate_chain_file(raw, certificateFile.c_str()) != 1) {
        ERR_clear_error();
        error = "TLS certificate " + certificateFile + ": not a PEM certificate";
        return nullptr;
    }
    // This looks at the server's own certificate, not at the others in the chain file, and only at
    // load time.
    if (std::string invalid = CheckValidity(SSL_CTX_get0_certificate(raw)); !invalid.empty()) {
        error = "TLS certificate " + certificateFile + ": " + invalid;
        return nullptr;
    }
    if (!Readable(keyFile)) {
        error = "cannot read the TLS key " + keyFile;
        return nullptr;
    }
    const std::string mismatch =
        "TLS key " + keyFile + " does not match the certificate " + certificateFile;
    // The certificate must already be loaded: OpenSSL compares the key with it here, which is how
    // a mismatch can surface as a load error.
    if (SSL_CTX_use_PrivateKey_file(raw, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        // Read before the queue is cleared, since the reason chooses between the two messages.
        const bool loadedButOther =
            ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
        ERR_clear_error();
        error = loadedButOther
                    ? mismatch
                    : "TLS key " + keyFile + ": not a PEM private key, or one behind a passphrase";
        return nullptr;
    }
    // A key of another type than the certificate, such as EC beside RSA, can load without being
    // compared; this check catches it.
    if (SSL_CTX_check_private_key(raw) != 1) {
        ERR_clear_error();
        error = mismatch;
        return nullptr;
    }
    return context;
}
