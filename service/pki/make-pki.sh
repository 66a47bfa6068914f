#!/bin/sh
# Makes the local certificates in OUTDIR: a root CA, the server certificate for 127.0.0.1 and
# localhost, and a code-signing certificate, both issued by the root. Keys stay in OUTDIR only.
# Usage: make-pki.sh OUTDIR
set -eu
out=$1
mkdir -p "$out"
cd "$out"
umask 077
work=$(mktemp -d "./.pki.XXXXXX")
trap 'rm -rf "$work"' EXIT

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }

key "$work/ca-key.pem"
openssl req -x509 -new -key "$work/ca-key.pem" -sha256 -days 3650 -subj "/O=Tessaly/CN=Tessaly Local Root CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$work/ca.pem"

issue() {  # name subject extensions
  key "$work/$1-key.pem"
  openssl req -new -key "$work/$1-key.pem" -subj "$2" -out "$work/$1.csr"
  printf '%s\n' "$3" > "$work/$1.ext"
  openssl x509 -req -in "$work/$1.csr" -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" -CAcreateserial \
    -sha256 -days 1825 -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null
}

issue server "/O=Tessaly/CN=127.0.0.1" "basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost"
issue codesign "/O=Tessaly/CN=Tessaly Sample Packages" "basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning"

# The certificates are public; only the keys keep mode 0600.
chmod 644 "$work/ca.pem" "$work/server.pem" "$work/codesign.pem"
for f in ca-key.pem ca.pem server-key.pem server.pem codesign-key.pem codesign.pem; do
  mv -f "$work/$f" "./$f"
done
