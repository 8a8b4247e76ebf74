#!/usr/bin/env bash
# Runs the end-to-end program in the scenario that kills itself (kill -9)
# with the engine up, then checks that neither the engine it named nor its
# scratch folder outlives it by more than a few seconds.
# Usage: killed-leaves-nothing.sh <own-xvfb.sh> <app_e2e>
set -uo pipefail
xvfb=${1:?usage: killed-leaves-nothing.sh <own-xvfb.sh> <app_e2e>}
program=${2:?usage: killed-leaves-nothing.sh <own-xvfb.sh> <app_e2e>}
out=$("$xvfb" "$program" --scenario=killed --gtest_filter='KilledMidRun.*')
code=$?
printf '%s\n' "$out"
engine=$(printf '%s\n' "$out" | sed -n 's/^engine \([0-9][0-9]*\)$/\1/p')
scratch=$(printf '%s\n' "$out" | sed -n 's/^scratch \(.*\)$/\1/p')
if [[ -z $engine || -z $scratch ]]; then
  echo "the run (exit $code) did not reach the point where it kills itself"
  exit 1
fi
# A process that ended but is not yet reaped (a zombie) counts as gone.
running() { [[ -r /proc/$1/stat ]] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat"; }
for _ in $(seq 1 100); do
  if ! running "$engine" && [[ ! -e $scratch ]]; then
    echo "the engine $engine and $scratch are gone"
    exit 0
  fi
  sleep 0.2
done
running "$engine" && echo "the engine $engine still runs"
[[ -e $scratch ]] && echo "$scratch is still there"
exit 1
