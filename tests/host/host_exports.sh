#!/bin/sh
# Checks what the binding library exports: the C interface (zoral_*) and the C++ binding
# functions (zoral::host::), nothing of the C++ runtime, no GNU_UNIQUE symbol (which would keep
# the library from ever being unloaded); and that its SONAME carries the interface version.
#   host_exports.sh LIBRARY INTERFACE_VERSION
set -eu
library=$1
interface=$2
others=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sed 's/@.*//' |
         grep -v -E '^(zoral_|_ZN5zoral4host)' || true)
if [ -n "$others" ]; then
  echo "$library exports more than the interface:" >&2
  echo "$others" >&2
  exit 1
fi
unique=$(nm -D --defined-only "$library" | awk '$2 == "u"')
if [ -n "$unique" ]; then
  echo "$library exports GNU_UNIQUE symbols:" >&2
  echo "$unique" >&2
  exit 1
fi
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libzoral_host.so.$interface" ]; then
  echo "$library has the SONAME '$soname', not libzoral_host.so.$interface" >&2
  exit 1
fi
for f in zoral_charge zoral_charge_many zoral_free_result zoral_free_results zoral_load_module \
         zoral_version zoral_status_text zoral_bind zoral_last_status; do
  nm -D --defined-only "$library" | awk -v f="$f" '$3 == f && $2 == "T" { found = 1 } END { exit !found }' ||
    { echo "$library does not export $f" >&2; exit 1; }
done
