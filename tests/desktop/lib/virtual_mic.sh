# A microphone that plays files, for desktop tests: a PulseAudio server of
# the test's own (private runtime folder, no system or user configuration)
# with a null sink and a source remapped from its monitor, which is the
# default source. What is played into the sink is what the "microphone"
# hears. WebKit lists no device for a bare monitor source, hence the remap.
# The microphone's sink is also the default sink, where the programs play
# their sounds, unless a test asks for a speaker of its own.
#
#   source tests/desktop/lib/virtual_mic.sh
#   skip_without_pulseaudio              # exits 77 where no pulseaudio program is installed
#   start_virtual_mic || exit 1          # exports XDG_RUNTIME_DIR, PULSE_SERVER
#   make_speech_wav "hello world" "$work/hello.wav"
#   use_virtual_speaker                  # after start_virtual_mic: a second null sink
#                                        # ($VIRTUAL_SPEAKER_SINK) becomes the default sink
#   keep_virtual_mic_live                # a program that opens it hears at once, as from a sound card
#   keep_sink_live "$VIRTUAL_SPEAKER_SINK"   # the same for the speaker: what plays is rendered at once
#   wait_for_virtual_mic_reader             # until a program records from the microphone
#   play_into_virtual_mic "$work/hello.wav"   # returns when played
#   stop_virtual_mic                     # also safe when nothing was started
#
# The WAV files are Festival's voice, converted to 16 kHz mono 16-bit.

VIRTUAL_MIC_PID=""
VIRTUAL_MIC_KEEPER_PID=""
VIRTUAL_MIC_DIR=""
VIRTUAL_MIC_SINK="vmic_sink"
VIRTUAL_MIC_SOURCE="vmic"
VIRTUAL_SPEAKER_SINK="vspeaker"

# scripts/setup installs no PulseAudio beside a desktop's own sound server
# (PipeWire): tests that need the private microphone are skipped there.
skip_without_pulseaudio() {
  if ! command -v pulseaudio >/dev/null; then
    echo "SKIP: no pulseaudio program for the private virtual microphone (the desktop's own sound server is left alone)"
    exit 77
  fi
}

# A tenth of a second between polls: without a process of its own when the
# desktop test helpers (lib/processes.sh) are loaded.
_virtual_mic_pause() {
  if declare -F pause_tenth >/dev/null; then pause_tenth; else sleep 0.1; fi
}

start_virtual_mic() {
  VIRTUAL_MIC_DIR="$(mktemp -d)"
  chmod 700 "$VIRTUAL_MIC_DIR"
  export XDG_RUNTIME_DIR="$VIRTUAL_MIC_DIR"
  export PULSE_SERVER="unix:$VIRTUAL_MIC_DIR/pulse/native"
  # No autospawn of a second server, no cookie outside the folder.
  export PULSE_CLIENTCONFIG="$VIRTUAL_MIC_DIR/client.conf"
  printf 'autospawn = no\n' >"$PULSE_CLIENTCONFIG"
  HOME="$VIRTUAL_MIC_DIR" start_process pulseaudio pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --use-pid-file=no --log-target=file:"$VIRTUAL_MIC_DIR/pulseaudio.log" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$VIRTUAL_MIC_DIR/pulse/native" \
    --load="module-null-sink sink_name=$VIRTUAL_MIC_SINK rate=48000"
  VIRTUAL_MIC_PID=$!
  local up="" i
  for ((i = 0; i < 100; i++)); do
    if pactl info >/dev/null 2>&1; then up=1; break; fi
    kill -0 "$VIRTUAL_MIC_PID" 2>/dev/null || break
    _virtual_mic_pause
  done
  if [[ -z "$up" ]]; then
    echo "virtual_mic: the PulseAudio server did not start" >&2
    cat "$VIRTUAL_MIC_DIR/pulseaudio.log" >&2 2>/dev/null
    return 1
  fi
  pactl load-module module-remap-source master="$VIRTUAL_MIC_SINK.monitor" source_name="$VIRTUAL_MIC_SOURCE" \
    source_properties=device.description=VirtualMic >/dev/null || return 1
  pactl set-default-source "$VIRTUAL_MIC_SOURCE" || return 1
  pactl set-default-sink "$VIRTUAL_MIC_SINK" || return 1
  build_gstreamer_registry
}

# A speaker: what the programs play then goes to a null sink of its own
# instead of into the microphone, and its monitor can be recorded. Only the
# tests that listen to it use one: the web engine's audio graph then runs on
# another sink's clock than the microphone's, which on a loaded machine has
# cost the speech tests blocks of audio.
use_virtual_speaker() {
  pactl load-module module-null-sink sink_name="$VIRTUAL_SPEAKER_SINK" rate=48000 \
    sink_properties=device.description=VirtualSpeaker >/dev/null || return 1
  pactl set-default-sink "$VIRTUAL_SPEAKER_SINK"
}

# GStreamer keeps a registry of its plugins in the user's cache folder. A
# test's fresh HOME has none, so the web engine's first capture would scan
# every plugin while the page waits for the microphone: 0.8 s on an idle
# machine, 6 s on a loaded one, enough to push the opening past its limits.
# Built here, in the test's HOME, before Murla starts.
build_gstreamer_registry() {
  local started=$SECONDS
  if ! gst-inspect-1.0 >/dev/null 2>&1; then
    echo "virtual_mic: gst-inspect-1.0 did not build GStreamer's plugin registry" >&2
    return 0
  fi
  echo "virtual_mic: GStreamer's plugin registry built in $((SECONDS - started)) s"
}

# keep_virtual_mic_live: plays silence into the sink for as long as the
# microphone runs. While nothing plays, the null sink renders in steps of
# seconds, and a program that opens the microphone then hears nothing for
# 0.7 to 1.9 s (measured here): what is played meanwhile is lost to it. With
# a stream of 20 ms latency playing, the sink renders every few milliseconds
# and a new recording gets its first block within about 40 ms, as from a
# sound card.
keep_virtual_mic_live() { keep_sink_live "$VIRTUAL_MIC_SINK"; }
# keep_sink_live SINK: the same for any null sink of the test (one at a time).
keep_sink_live() {
  pacat --playback --device="$1" --latency-msec=20 --format=s16le --rate=48000 --channels=1 \
    </dev/zero >/dev/null 2>&1 &
  VIRTUAL_MIC_KEEPER_PID=$!
  for _ in $(seq 50); do
    [[ -n "$(pactl list short sink-inputs 2>/dev/null)" ]] && return 0
    kill -0 "$VIRTUAL_MIC_KEEPER_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "virtual_mic: the silent player did not connect" >&2
  return 1
}

# make_speech_wav TEXT OUT.wav: Festival's voice saying TEXT, 16 kHz mono 16-bit.
# Festival takes seconds of CPU per phrase, and many tests speak the same
# ones: with MURLA_SPEECH_CACHE set (the build tree's folder, see
# tests/desktop/CMakeLists.txt) each phrase is made once per installed
# Festival, voice and SoX, and copied from there after.
make_speech_wav() {
  local text="$1" out="$2" cached="" part
  if [[ -n "${MURLA_SPEECH_CACHE:-}" ]] && mkdir -p "$MURLA_SPEECH_CACHE" 2>/dev/null; then
    cached="$MURLA_SPEECH_CACHE/$({ printf '%s\n' "$text"; _speech_tools_versions; } | sha256sum | cut -c1-32).wav"
    cp "$cached" "$out" 2>/dev/null && return 0
  fi
  _synthesise_speech "$text" "$out" || return 1
  [[ -n "$cached" ]] || return 0
  # Another test may make the same phrase meanwhile: each renames a whole file.
  part="$(mktemp "$MURLA_SPEECH_CACHE/.part.XXXXXX")" && cp "$out" "$part" && mv -f "$part" "$cached"
  rm -f "$part"
  return 0
}
_speech_tools_versions() {
  dpkg-query -W -f '${Package} ${Version}\n' festival 'festvox-*' sox 2>/dev/null
  type -P text2wave sox
}
_synthesise_speech() {
  local text="$1" out="$2" raw
  raw="$(mktemp --suffix=.wav)"
  echo "$text" | text2wave -o "$raw" || { rm -f "$raw"; return 1; }
  sox "$raw" -r 16000 -c 1 -b 16 "$out" || { rm -f "$raw"; return 1; }
  rm -f "$raw"
}

# wait_for_virtual_mic_reader [TENTHS]: waits (200 tenths of a second unless
# told) until a program records from the microphone, so that what is played
# next is heard: on a busy machine the web view can take seconds to open it.
# Prints the seconds it waited; fails when no reader came.
wait_for_virtual_mic_reader() {
  local tenths="${1:-200}" waited=0 source
  # The remapped source itself reads the sink's monitor: only readers of the
  # microphone count.
  source="$(pactl list short sources | awk -v name="$VIRTUAL_MIC_SOURCE" '$2 == name { print $1 }')"
  [[ -n "$source" ]] || { echo "virtual_mic: no source $VIRTUAL_MIC_SOURCE" >&2; return 1; }
  while ((waited < tenths)); do
    if pactl list short source-outputs 2>/dev/null | awk -v s="$source" '$2 == s { found = 1 } END { exit !found }'; then
      echo "virtual_mic: a reader after $((waited / 10)).$((waited % 10)) s"
      return 0
    fi
    _virtual_mic_pause
    waited=$((waited + 1))
  done
  echo "virtual_mic: nothing recorded from the microphone within $((tenths / 10)) s" >&2
  return 1
}

# play_into_virtual_mic FILE.wav: plays FILE into the microphone; returns when
# done, or fails after 60 s.
play_into_virtual_mic() {
  timeout 60 paplay --device="$VIRTUAL_MIC_SINK" "$1" && return 0
  echo "virtual_mic: $1 was not played within 60 s" >&2
  return 1
}

stop_virtual_mic() {
  if [[ -n "$VIRTUAL_MIC_KEEPER_PID" ]]; then
    kill "$VIRTUAL_MIC_KEEPER_PID" 2>/dev/null
    wait "$VIRTUAL_MIC_KEEPER_PID" 2>/dev/null
    VIRTUAL_MIC_KEEPER_PID=""
  fi
  if [[ -n "$VIRTUAL_MIC_PID" ]]; then
    kill "$VIRTUAL_MIC_PID" 2>/dev/null
    wait "$VIRTUAL_MIC_PID" 2>/dev/null
    VIRTUAL_MIC_PID=""
  fi
  if [[ -n "$VIRTUAL_MIC_DIR" ]]; then
    rm -rf "$VIRTUAL_MIC_DIR"
    VIRTUAL_MIC_DIR=""
  fi
}
