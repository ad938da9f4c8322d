#include "openssl_setup.h"

#include <openssl/crypto.h>

void SetUpOpenSsl() {
#if defined(_WIN32)
    // The first start decides: later ones that ask for the file get none.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
#endif
}
