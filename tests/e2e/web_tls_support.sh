# Sourced by the wine_*.sh cases that serve the web face over TLS with the
# login, after case_under_wine.sh: the certificate, the key and the users
# file, and curl's view of /api/status.

readonly WEB_USER="operator"
readonly WEB_PASSWORD="wine and cheese"

# make_tls_login FOLDER PROGRAM.exe: cert.pem and key.pem for 127.0.0.1 and
# users.txt with WEB_USER, its hash made by the Windows program itself.
make_tls_login() {
    local folder="$1" program="$2" hash
    mkdir -p "$folder" || fail "cannot make $folder"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj /CN=localhost -addext "subjectAltName=IP:127.0.0.1" -keyout "$folder/key.pem" \
        -out "$folder/cert.pem" 2>/dev/null || fail "openssl could not make the certificate"
    hash="$(printf '%s\n' "$WEB_PASSWORD" | "$LOADER" "$program" --hash-password 2>"$WORK_DIR/hash.err")"
    hash="${hash%$'\r'}"
    [[ "$hash" == '$scrypt$ln=14,r=8,p=1$'* ]] || fail "--hash-password printed \"$hash\""
    printf '%s:%s\n' "$WEB_USER" "$hash" >"$folder/users.txt"
}

# https_status PORT CERT [curl options...]: the status of /api/status over
# TLS, the body in WORK_DIR/body.txt.
https_status() {
    local port="$1" cert="$2"
    shift 2
    curl -s --cacert "$cert" --max-time 10 -o "$WORK_DIR/body.txt" -w '%{http_code}' \
        "$@" "https://127.0.0.1:$port/api/status"
}
