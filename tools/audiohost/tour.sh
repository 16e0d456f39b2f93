#!/usr/bin/env bash
# A short tour of audiohost that needs no sound server: the sampler's tone is
# the microphone and a WAV folder the loudspeaker, named explicitly. `make demo` runs it after
# the demo host; any build's bin/ folder can be given.
set -euo pipefail
bin=${1:-build/linux/bin}
tool="$bin/audiohost"
if [ ! -x "$tool" ]; then
  echo "tour.sh: no $tool (build first: make build)" >&2
  exit 1
fi
# The tone and WAV files whatever the machine has: with nothing named, the
# sampler and the engine take a reachable sound server.
export AUDIOSAMPLE_SOURCE=tone AUDIOSAMPLE_SINK=none AUDIOENGINE_SOURCE=tone AUDIOENGINE_SINK=none
work=$(mktemp -d "${TMPDIR:-/tmp}/audiohost-tour.XXXXXX")
# Everything the tour writes stays in its folder: the module's log and
# settings (the data home) and the tool's sampler logs (the temporary folder).
export XDG_DATA_HOME="$work/data" TMPDIR="$work"
uid=7001

step() {
  printf '\n$ %s\n' "$*"
  "$@"
}

echo "audiohost tour (files in $work)"
step "$tool" devices
step "$tool" record -o "$work/tone.wav" -d 2 --uid "$uid"
step env AUDIOSAMPLE_SINK="wav:$work/sink" "$tool" play "$work/tone.wav" -c 7 --uid "$uid"
step "$tool" settings --uid "$uid"
step "$tool" settings --uid "$uid" --input-volume 50 --output-mute off --aec on
step "$tool" record -o "$work/half.wav" -d 1 --uid "$uid"
step "$tool" settings --uid "$uid" --input-volume 100
step "$tool" chat record -o "$work/chat.wav" -d 1
step "$tool" chat feed "$work/tone.wav" -o "$work/chat-fed.wav"
step "$tool" monitor -c 5 -d 2.5 --uid "$uid"
step "$tool" play "$work/missing.wav" || echo "(exit status $?: refused, as it should be)"
printf '\nrecorded and played files, logs and settings: %s\n' "$work"
ls -l "$work" "$work/sink"
