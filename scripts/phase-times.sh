# Phase timing for the test scripts (sourced): `phase NAME command...` runs the command and
# records its wall time and the CPU time (user + system) of every process it waited for;
# `phase_table` prints the table. Times of one phase recorded by another script (the package
# install, which runs before the test command) are read from a file that script wrote.

_phase_rows=()

# Sets _phase_cpu to the CPU seconds of this shell's finished children so far. Never call it
# inside $(...): `times` must run in this shell, since a subshell has children of its own.
_phase_child_cpu() {
  local file
  file=$(mktemp)
  times >"$file"
  _phase_cpu=$(awk 'NR == 2 {
         t = 0
         for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
         printf "%.1f\n", t
       }' "$file")
  rm -f "$file"
}

# The file through which the install script hands its times to the test command.
phase_install_file() {
  local prefix=${VLM_BUILD_PREFIX:-build/}
  case $prefix in /*) ;; *) prefix="$1/$prefix" ;; esac
  echo "${prefix}install-time"
}

_phase_now() { date +%s.%N; }

# phase_record NAME WALL CPU [NOTE]: a row measured elsewhere.
phase_record() {
  _phase_rows+=("$(awk -v n="$1" -v w="$2" -v c="$3" -v note="${4:+ $4}" \
    'BEGIN { printf "%-22s %9.1f %9.1f%s\n", n, w, c, note }')")
  _phase_wall_total=$(awk -v a="${_phase_wall_total:-0}" -v b="$2" 'BEGIN { print a + b }')
  _phase_cpu_total=$(awk -v a="${_phase_cpu_total:-0}" -v b="$3" 'BEGIN { print a + b }')
}

phase() {  # NAME command...
  local name=$1 start cpu rc=0 note=""
  shift
  start=$(_phase_now)
  _phase_child_cpu
  cpu=$_phase_cpu
  "$@" || rc=$?
  _phase_child_cpu
  [ "$rc" -eq 0 ] || note="(failed, status $rc)"
  phase_record "$name" "$(awk -v a="$start" -v b="$(_phase_now)" 'BEGIN { print b - a }')" \
    "$(awk -v a="$cpu" -v b="$_phase_cpu" 'BEGIN { print b - a }')" "$note"
  return "$rc"
}

phase_table() {  # [COMPILE_JOBS]
  [ ${#_phase_rows[@]} -gt 0 ] || return 0
  echo
  echo "Phase times on $(nproc) cores${1:+, $1 compile jobs} (seconds; CPU is user + system of the phase's processes):"
  printf '%-22s %9s %9s\n' phase wall cpu
  printf '%s\n' "${_phase_rows[@]}"
  awk -v w="$_phase_wall_total" -v c="$_phase_cpu_total" \
    'BEGIN { printf "%-22s %9.1f %9.1f\n", "total", w, c }'
}
