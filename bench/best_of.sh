# Sourced by the benchmark scripts: times a command over repeated runs.
# Needs $runs (how many runs) and $timing (a scratch file for /usr/bin/time).

# best_of NAME COMMAND...: sets best_wall (s) and peak_kb over $runs runs and
# prints one line with the best wall time and the peak resident memory.
best_of() {
  local name="$1"
  shift
  best_wall=""
  peak_kb=0
  for _ in $(seq "$runs"); do
    local start=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$timing" "$@" > /dev/null
    local stop=$EPOCHREALTIME
    wall=$(awk "BEGIN{print $stop - $start}")
    read -r kb < "$timing"
    if [ -z "$best_wall" ] || awk "BEGIN{exit !($wall < $best_wall)}"; then best_wall=$wall; fi
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
  done
  printf "%-${best_of_width:-28}s %7.3f s  %8.1f MB peak\n" "$name" "$best_wall" \
    "$(awk "BEGIN{print $peak_kb/1024}")"
}
