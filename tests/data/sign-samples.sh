#!/bin/sh
# Makes the signed programs for the signature tests from one Windows program:
# a test publisher, its renewed certificate (same name, new key) and another
# publisher (each a self-signed code-signing certificate, made fresh for this
# build and never kept in the source tree), a copy signed by each, a signed
# copy changed after signing, an unsigned copy, copies signed with each
# digest, and signed copies whose signature layout was tampered with after
# signing. Also writes the SHA-256 fingerprints of the publisher and its
# renewal.
# Usage: sign-samples.sh <program.exe> <output folder>
set -eu
payload=$1
out=$2
mkdir -p "$out"
cd "$out"
for who in publisher renewal other; do
  case $who in
    publisher | renewal) name="Corvalink Test Publisher" ;;
    other) name="Someone Else" ;;
  esac
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout "$who.key" -out "$who.pem" \
    -subj "/CN=$name/O=Corvalink Tests" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
done
for who in publisher renewal; do
  openssl x509 -in $who.pem -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f' > $who.sha256
done
rm -f ./*.exe
sign() {  # <who> <digest> <output> [program name]
  osslsigncode sign -h "$2" -certs "$1.pem" -key "$1.key" -n "${4:-Corvalink}" -in "$payload" -out "$3" >/dev/null
}
sign publisher sha256 signed.exe
sign other sha256 other.exe
sign renewal sha256 renewed.exe
for digest in md5 sha1 sha384 sha512; do sign publisher $digest $digest.exe; done
cp signed.exe altered.exe
# One byte of the program's code, which the signed digest covers.
printf 'Z' | dd of=altered.exe bs=1 seek=1024 conv=notrunc 2>/dev/null
if cmp -s signed.exe altered.exe; then printf 'Y' | dd of=altered.exe bs=1 seek=1024 conv=notrunc 2>/dev/null; fi
cp "$payload" unsigned.exe

# Little-endian numbers in place, and where data directory 4 (the
# certificate table's offset and size) lies.
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
put_u32() {
  v=$3
  # shellcheck disable=SC2059
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
table_entry() {
  pe=$(u32 "$1" 60)
  if [ "$(u16 "$1" $((pe + 24)))" -eq 523 ]; then echo $((pe + 24 + 112 + 32)); else echo $((pe + 24 + 96 + 32)); fi
}
# Offset of the first occurrence of hex bytes ("2b 06 ...") in a file.
find_bytes() {
  od -An -v -tx1 "$1" | awk -v want="$2" '
    BEGIN { n = split(want, w, " ") }
    { for (i = 1; i <= NF; i++) {
        b[pos % n] = $i; pos++
        if (pos < n) continue
        ok = 1
        for (j = 0; j < n; j++) if (b[(pos - n + j) % n] != w[j + 1]) { ok = 0; break }
        if (ok) { print pos - n; exit }
    } }'
}
entry=$(table_entry signed.exe)
table=$(u32 signed.exe "$entry")
size=$(u32 signed.exe $((entry + 4)))

# Bytes after the certificate table.
cp signed.exe appended.exe
printf 'appended' >> appended.exe

# A second certificate-table entry: the other publisher's whole entry
# appended, and the table's size grown to hold it.
cp signed.exe two-entries.exe
other_entry=$(table_entry other.exe)
other_size=$(u32 other.exe $((other_entry + 4)))
tail -c "$other_size" other.exe >> two-entries.exe
put_u32 two-entries.exe $((entry + 4)) $((size + other_size))

# Unsigned bytes inside the one entry, after the signature and its padding:
# the entry's length and the table's size grown to hold them.
cp signed.exe inside-entry.exe
printf 'unsigned payload' >> inside-entry.exe
put_u32 inside-entry.exe "$table" $((size + 16))
put_u32 inside-entry.exe $((entry + 4)) $((size + 16))

# A non-zero byte in the padding after the signature. The padding's length
# depends on the signature's, so the program name is lengthened until the
# signature does not end on an 8-byte boundary.
for name in Corvalink Corvalink1 Corvalink12 Corvalink123 Corvalink1234 Corvalink12345 Corvalink123456; do
  sign publisher sha256 padding.exe "$name"
  e=$(table_entry padding.exe)
  t=$(u32 padding.exe "$e")
  s=$(u32 padding.exe $((e + 4)))
  # The SignedData's DER header: 30 82 <length, 2 bytes>.
  [ "$(od -An -tx1 -j $((t + 8)) -N2 padding.exe | tr -d ' ')" = 3082 ]
  der=$((4 + $(od -An -tu1 -j $((t + 10)) -N1 padding.exe) * 256 + $(od -An -tu1 -j $((t + 11)) -N1 padding.exe)))
  if [ $((s - 8 - der)) -gt 0 ]; then break; fi
done
[ $((s - 8 - der)) -gt 0 ]
printf 'P' | dd of=padding.exe bs=1 seek=$((t + s - 1)) conv=notrunc 2>/dev/null

# A signature over another kind of content: the signed content type
# SPC_PE_IMAGE_DATAOBJ (1.3.6.1.4.1.311.2.1.15) turned into SPC_CAB_DATA_OBJ
# (…2.1.25). The signature no longer verifies either.
cp signed.exe cabinet-type.exe
oid=$(find_bytes cabinet-type.exe "06 0a 2b 06 01 04 01 82 37 02 01 0f")
[ -n "$oid" ]
printf '\031' | dd of=cabinet-type.exe bs=1 seek=$((oid + 11)) conv=notrunc 2>/dev/null
