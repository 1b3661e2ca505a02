#!/usr/bin/env bash
# Speaks a phrase list into 16 kHz mono 16-bit WAV files, one a line, and
# writes the list beside them: English with Festival, Mandarin with
# espeak-ng's Mandarin voice.
# usage: make_phrase_set.sh en|zh PHRASES OUT_DIR
set -euo pipefail
language="$1" phrases="$2" out="$3"
mkdir -p "$out"
: > "$out/phrases.tsv.partial"
n=0
while IFS= read -r phrase || [[ -n $phrase ]]; do
  [[ -z $phrase ]] && continue
  n=$((n + 1))
  wav="$out/$(printf '%02d' "$n").wav"
  raw="$out/raw.wav"
  if [[ $language == en ]]; then
    printf '%s\n' "$phrase" | text2wave -o "$raw"
  else
    espeak-ng -v cmn -w "$raw" "$phrase"
  fi
  sox "$raw" -r 16000 -c 1 -b 16 -e signed-integer "$wav"
  rm -f "$raw"
  printf '%s\t%s\n' "$(basename "$wav")" "$phrase" >> "$out/phrases.tsv.partial"
done < "$phrases"
mv "$out/phrases.tsv.partial" "$out/phrases.tsv"
