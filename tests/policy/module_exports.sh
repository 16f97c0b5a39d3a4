#!/bin/sh
# Checks that the policy module exports ZORAL and nothing else: the host finds the procedure
# by that name, and no helper of the module may clash with the host's own symbols.
set -eu
module=$1
symbols=$(nm -D --defined-only "$module" | awk '{ print $NF }' | sed 's/@.*//' | sort -u)
if [ "$symbols" != "ZORAL" ]; then
  echo "defined dynamic symbols of $module:" >&2
  nm -D --defined-only "$module" >&2
  exit 1
fi
nm -D --defined-only "$module" | awk '$NF == "ZORAL" && $2 == "T" { found = 1 } END { exit !found }'
