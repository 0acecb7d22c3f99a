# Shared by the side-by-side scripts that time Csound (sourced, not run).
# Needs: $tmp (the work folder) and the array pin (the taskset prefix, or
# empty).

# Runs csound in $tmp with the given arguments; its output goes to
# $tmp/csound.log, shown (and the script ends) when it fails.
csound_run() {
  if ! (cd "$tmp" && "${pin[@]}" csound -d -m0 "$@" >"$tmp/csound.log" 2>&1); then
    cat "$tmp/csound.log" >&2
    exit 1
  fi
}

# Processor time (user + system) of one render of $tmp/run.csd in ns, output
# discarded: on a busy machine wall time would also count the other programs.
# The least of three renders: other programs only ever add time.
render_ns() {
  local TIMEFORMAT='%3U %3S' times best="" t i
  for i in 1 2 3; do
    times=$({ time csound_run -n run.csd; } 2>&1 >/dev/null)
    t=$(awk -v t="$times" 'BEGIN { split(t, f, " "); printf "%.0f", (f[1] + f[2]) * 1e9 }')
    if [[ -z "$best" || "$t" -lt "$best" ]]; then best=$t; fi
  done
  echo "$best"
}
