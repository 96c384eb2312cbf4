#!/bin/sh
# Makes the signed programs for the signature tests from one Windows program:
# a test publisher and another one (each a self-signed code-signing
# certificate, made fresh for this build and never kept in the source tree),
# a copy signed by each, a signed copy changed after signing, and an
# unsigned copy. Also writes the test publisher's SHA-256 fingerprint.
# Usage: sign-samples.sh <program.exe> <output folder>
set -eu
payload=$1
out=$2
mkdir -p "$out"
cd "$out"
for who in publisher other; do
  case $who in
    publisher) name="Corvalink Test Publisher" ;;
    other) name="Someone Else" ;;
  esac
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout "$who.key" -out "$who.pem" \
    -subj "/CN=$name/O=Corvalink Tests" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
done
openssl x509 -in publisher.pem -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f' > publisher.sha256
rm -f signed.exe other.exe altered.exe
osslsigncode sign -h sha256 -certs publisher.pem -key publisher.key -n Corvalink -in "$payload" -out signed.exe >/dev/null
osslsigncode sign -h sha256 -certs other.pem -key other.key -n Corvalink -in "$payload" -out other.exe >/dev/null
cp signed.exe altered.exe
# One byte of the program's code, which the signed digest covers.
printf 'Z' | dd of=altered.exe bs=1 seek=1024 conv=notrunc 2>/dev/null
if cmp -s signed.exe altered.exe; then printf 'Y' | dd of=altered.exe bs=1 seek=1024 conv=notrunc 2>/dev/null; fi
cp "$payload" unsigned.exe
