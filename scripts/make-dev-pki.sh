#!/usr/bin/env bash
# Makes a development PKI: an ECDSA P-384 CA, a server certificate (TLS Web Server
# Authentication), a client certificate and a tls-crypt key. Usage: make-dev-pki.sh <dir>
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

openssl ecparam -name secp384r1 -genkey -noout -out ca.key 2>/dev/null
openssl req -x509 -new -key ca.key -sha384 -days 3650 -subj "/CN=HALCYONIX development CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out ca.crt 2>/dev/null

issue() { # name, common name, extended key usage
  openssl ecparam -name secp384r1 -genkey -noout -out "$1.key" 2>/dev/null
  openssl req -new -key "$1.key" -sha384 -subj "/CN=$2" -out "$tmp/$1.csr" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\nextendedKeyUsage=%s\nsubjectAltName=DNS:%s\n' \
    "$3" "$2" > "$tmp/$1.ext"
  openssl x509 -req -in "$tmp/$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -sha384 \
    -days 3650 -extfile "$tmp/$1.ext" -out "$1.crt" 2>/dev/null
}
issue server server.halcyonix.test serverAuth
issue client client.halcyonix.test clientAuth

if command -v openvpn >/dev/null; then
  openvpn --genkey tls-crypt tls-crypt.key >/dev/null
else
  # Same static-key file format, for machines without openvpn (the key is 2048 random bits).
  { echo "-----BEGIN OpenVPN Static key V1-----"
    openssl rand -hex 256 | fold -w 32
    echo "-----END OpenVPN Static key V1-----"; } > tls-crypt.key
fi
rm -f ca.srl
chmod 644 ca.crt server.crt client.crt
echo "Development PKI in $dir"
