#!/usr/bin/env bash
# Speaks phrase lists into 16 kHz mono 16-bit WAV files, one a line, and
# writes the list beside them (phrases.tsv: file, set, voice, phrase):
# English in three Festival voices (two male diphone voices and a female HTS
# one), Mandarin in espeak-ng's Mandarin voice. Each SET=FILE names a phrase
# list and the set its phrases belong to (the eval tunes on one set and
# reports another it never tuned on).
# usage: make_phrase_set.sh en|zh OUT_DIR SET=PHRASES...
set -euo pipefail
language="$1" out="$2"
shift 2
case "$language" in
  en) voices=(kal_diphone ked_diphone cmu_us_slt_arctic_hts) ;;
  zh) voices=(espeak-cmn) ;;
  *) echo "make_phrase_set.sh: unknown language $language" >&2; exit 2 ;;
esac
mkdir -p "$out"

# One voice's recordings of every list, into its own part of the list.
speak_voice() {
  local voice="$1" list="$out/$1.tsv.partial" set phrases phrase n wav raw
  : > "$list"
  for spec in "${@:2}"; do
    set="${spec%%=*}" phrases="${spec#*=}" n=0
    while IFS= read -r phrase || [[ -n $phrase ]]; do
      [[ -z $phrase ]] && continue
      n=$((n + 1))
      wav="$set-$voice-$(printf '%02d' "$n").wav"
      raw="$out/raw-$voice.wav"
      if [[ $voice == espeak-cmn ]]; then
        espeak-ng -v cmn -w "$raw" "$phrase"
      else
        printf '%s\n' "$phrase" | text2wave -eval "(voice_$voice)" -o "$raw"
      fi
      sox "$raw" -r 16000 -c 1 -b 16 -e signed-integer "$out/$wav"
      printf '%s\t%s\t%s\t%s\n' "$wav" "$set" "$voice" "$phrase" >> "$list"
    done < "$phrases"
  done
  rm -f "$out/raw-$voice.wav"
}

pids=()
for voice in "${voices[@]}"; do
  speak_voice "$voice" "$@" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
for voice in "${voices[@]}"; do cat "$out/$voice.tsv.partial"; done > "$out/phrases.tsv.partial"
for voice in "${voices[@]}"; do rm -f "$out/$voice.tsv.partial"; done
mv "$out/phrases.tsv.partial" "$out/phrases.tsv"
