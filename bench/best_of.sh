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

# pair_of NAME_A NAME_B -- COMMAND_A... -- COMMAND_B...: runs A and B in turn,
# A B A B ..., $runs times each, so that both meet the same machine; sets
# best_a, best_b (s), peak_a_kb, peak_b_kb and ratio (the median over the
# pairs of A's wall time over B's), and prints one line for each and the
# ratio.
pair_of() {
  local name_a="$1" name_b="$2"
  shift 2
  [ "$1" = "--" ] && shift
  local a=() b=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  best_a="" best_b="" peak_a_kb=0 peak_b_kb=0
  local ratios=() wall_a wall_b kb
  for _ in $(seq "$runs"); do
    for side in a b; do
      local start=$EPOCHREALTIME
      if [ "$side" = a ]; then
        /usr/bin/time -f "%M" -o "$timing" "${a[@]}" > /dev/null
      else
        /usr/bin/time -f "%M" -o "$timing" "${b[@]}" > /dev/null
      fi
      local stop=$EPOCHREALTIME
      local wall
      wall=$(awk "BEGIN{print $stop - $start}")
      read -r kb < "$timing"
      if [ "$side" = a ]; then
        wall_a=$wall
        if [ -z "$best_a" ] || awk "BEGIN{exit !($wall < $best_a)}"; then best_a=$wall; fi
        [ "$kb" -gt "$peak_a_kb" ] && peak_a_kb=$kb
      else
        wall_b=$wall
        if [ -z "$best_b" ] || awk "BEGIN{exit !($wall < $best_b)}"; then best_b=$wall; fi
        [ "$kb" -gt "$peak_b_kb" ] && peak_b_kb=$kb
      fi
    done
    ratios+=("$(awk "BEGIN{print $wall_a / $wall_b}")")
  done
  ratio=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}')
  printf "%-${best_of_width:-28}s %7.3f s  %8.1f MB peak\n" "$name_a" "$best_a" \
    "$(awk "BEGIN{print $peak_a_kb/1024}")"
  printf "%-${best_of_width:-28}s %7.3f s  %8.1f MB peak\n" "$name_b" "$best_b" \
    "$(awk "BEGIN{print $peak_b_kb/1024}")"
}
