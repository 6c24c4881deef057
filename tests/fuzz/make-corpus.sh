#!/usr/bin/env bash
# Writes the seed corpus of lag_trace_fuzz into tests/fuzz/corpus/ (the files are committed;
# rerun this after changing the input layout described at the top of lag_trace_fuzz.cpp).
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus
rm -rf "$out"
mkdir -p "$out"

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
u8() { printf "\\x$(printf %02x $(($1 & 255)))"; }
bytes() { for b in "$@"; do u8 "$b"; done; }
zeros() { head -c "$1" /dev/zero; }
noise() { # noise COUNT SEED: a fixed pseudo-random byte string
  local n=$1 x=$2 i
  for ((i = 0; i < n; i++)); do x=$(((x * 1103515245 + 12345) & 0x7FFFFFFF)); u8 $((x >> 16)); done
}
# header NAME WCODE HCODE FLAGS CODING PADDING COLOUR_A COLOUR_B WEIGHT WRAP DEGENERATE
header() {
  le16 "$1"; le16 "$2"; u8 "$3"; u8 "$4"; u8 "$5"; le32 "$6"; le32 "$7"; le16 "$8"; le32 "$9"
  le32 "${10}"
}

# An all-zero block on 100 x 80: only the centre pixel.
header 100 80 0 1 0 0x00FF0000 0x000000FF 16384 1 0 >"$out/zero-block-100x80"
# Channel 1 with samples 10 = -88 and 11 = -50: the five-pixel case.
{ header 100 80 4 1 0 0x0000FFFF 0x00FFFF00 64 1 0; zeros 512; zeros 10; bytes 0xA8 0xCE; } \
  >"$out/five-pixels-100x80"
# 640 wide, sample 1 = -1: the single-precision rounding before truncation.
{ header $((0x8000 | 640)) 16 0 1 0 0x00808080 0x01020304 32768 0 0; bytes 0 0xFF; } \
  >"$out/round-640x16"
# 7 x 7 with every sample 10: column 3 of row 3 only.
{ header 7 7 0 0 0 0xFF000000 0x00FFFFFF 0 0x100 0; bytes 10; } >"$out/seven-by-seven"
# Negative pitch with padding, alternating +30 / -30, canary background.
{ header 97 61 $((1 | 0x20)) 0 13 0x00123456 0x00654321 100 -1 0; bytes 30 0xE2; } \
  >"$out/alternating-negative-pitch"
# A smooth walk on 320 x 200 with a made ramp over a noisy background.
{ header $((0x8000 | 320)) $((0x8000 | 200)) $((2 | 0x40)) 2 0 0x9E3779B9 0x7F4A7C15 8192 1 0
  noise 64 7; } >"$out/smooth-320x200"
# Through RenderFrame, odd sizes, noise.
{ header 159 121 8 0 3 0x80808080 0x12345678 32768 0x100 0; noise 256 11; } >"$out/render-159x121"
# Degenerate geometry: width 5 against the largest height, then the smallest width and height.
header 0 0 0x10 0 5 0x00FF00FF 0x80000000 1 1 0x7FFFFFFF >"$out/degenerate-tall"
header 0 0 0x18 0 0x80 0x00000000 0x7FFFFFFF 2 0 0x80000000 >"$out/degenerate-negative"
ls -l "$out"
