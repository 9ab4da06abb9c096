#!/usr/bin/env python3
"""Converts a WOFF 1.0 font into the plain TrueType (sfnt) file it wraps.

Used once to make src/assets/GermaniaOne-Regular.ttf:
  npm pack @fontsource/germania-one
  tools/woff2ttf.py package/files/germania-one-latin-400-normal.woff src/assets/GermaniaOne-Regular.ttf
"""
import struct
import sys
import zlib


def convert(woff: bytes) -> bytes:
    (signature, flavor, _length, num_tables, _reserved, _total_sfnt, _maj, _min,
     _meta_off, _meta_len, _meta_orig, _priv_off, _priv_len) = struct.unpack(">4sIIHHIHHIIIII", woff[:44])
    if signature != b"wOFF":
        raise SystemExit("not a WOFF 1.0 file")
    entries = []
    for i in range(num_tables):
        tag, offset, comp_len, orig_len, checksum = struct.unpack(">4sIIII", woff[44 + 20 * i: 64 + 20 * i])
        data = woff[offset: offset + comp_len]
        if comp_len < orig_len:
            data = zlib.decompress(data)
        if len(data) != orig_len:
            raise SystemExit(f"table {tag!r}: size mismatch")
        entries.append((tag, checksum, data))
    entries.sort(key=lambda e: e[0])
    max_pow2 = 1
    while max_pow2 * 2 <= num_tables:
        max_pow2 *= 2
    search_range = max_pow2 * 16
    entry_selector = max_pow2.bit_length() - 1
    range_shift = num_tables * 16 - search_range
    out = bytearray(struct.pack(">IHHHH", flavor, num_tables, search_range, entry_selector, range_shift))
    offset = 12 + 16 * num_tables
    body = bytearray()
    for tag, checksum, data in entries:
        out += struct.pack(">4sIII", tag, checksum, offset + len(body), len(data))
        body += data
        body += b"\0" * ((4 - len(data) % 4) % 4)
    return bytes(out + body)


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        ttf = convert(f.read())
    with open(sys.argv[2], "wb") as f:
        f.write(ttf)
    print(f"{sys.argv[2]}: {len(ttf)} bytes")
