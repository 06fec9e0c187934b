#!/usr/bin/env bash
# usage: scripts/check-public-symbols.sh [--build-tree] INCLUDE-DIR... -- NM-COMMAND...
# Fails, listing them, on the global symbols NM-COMMAND (nm -C --defined-only on
# the libraries) lists that are not the public API of the headers in the
# INCLUDE-DIRs' quorvane/ folders: every symbol is a name those headers mark
# with QUORVANE_..._API (the standard library's templates and the linker's
# markers aside), and every quorvane:: name in a symbol, a type among its
# parameters or template arguments too, is a name or a type they declare.
# --build-tree: as a build tree's archives hold them, whose objects share
# their library's internals and the inline code of the public types (the
# installed archives keep neither, docs/building.md): names in
# quorvane::detail and members of the public types are allowed too, but no
# other quorvane:: name, and no name of the global namespace.
set -euo pipefail
build_tree=false
if [ "${1:-}" = --build-tree ]; then build_tree=true; shift; fi
headers=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do headers+=("$1"/quorvane/*.h); shift; done
[ $# -gt 1 ] && [ ${#headers[@]} -gt 0 ] || { echo "usage: $0 [--build-tree] INCLUDE-DIR... -- NM-COMMAND..." >&2; exit 2; }
shift

declarations=$(grep -hvE '^ *(//|#)' "${headers[@]}" | tr '\n' ' ')
# The marked functions and variables.
exported=$( (grep -oE 'QUORVANE_[A-Z]+_API [^;(]*[(;]' <<< "$declarations" || true) |
  sed -E 's/^.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *[(;]$/\1/' | sort -u)
# The types: struct, class, union and enum names, using and typedef names.
# A header may declare none of some kind.
types=$( (grep -oE '\b(struct|class|union|enum( class)?) [A-Za-z_][A-Za-z0-9_]*' <<< "$declarations" |
            awk '{ print $NF }' || true
          grep -oE '\busing [A-Za-z_][A-Za-z0-9_]* *=' <<< "$declarations" | awk '{ print $2 }' || true
          grep -oE '\btypedef [^;]*;' <<< "$declarations" |
            sed -E 's/.*\(\* *([A-Za-z_][A-Za-z0-9_]*) *\).*/\1/; s/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *;$/\1/' || true) |
         sort -u)

symbols=$("$@" | awk 'NF >= 3 && $2 ~ /^[A-Zu]$/ { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' | sort -u)
# Each symbol's name, its parameters left out.
names=$(sed -E 's/[[(].*//' <<< "$symbols" | sort -u)

if $build_tree; then
  members="^quorvane::(detail|$(paste -sd'|' <<< "$types"))::"
  not_public=$(grep -E '^quorvane::' <<< "$names" | grep -vxFf <(sed 's/^/quorvane::/' <<< "$exported") |
    grep -vE "$members" || true)
  # A name without a scope that is no linker marker nor the personality routine's reference.
  global=$(grep -v '::' <<< "$names" | grep -vxE '_edata|_end|__bss_start|DW\.ref\..*' || true)
else
  not_public=$(grep -vxFf <(sed 's/^/quorvane::/' <<< "$exported") <<< "$names" |
    grep -vxE '_edata|_end|__bss_start' | grep -vE '^((typeinfo|typeinfo name|vtable) for )?std::' || true)
  global=
fi
# Every quorvane:: name any symbol holds, by its first part.
allowed=$( (echo "$exported"; echo "$types"; if $build_tree; then echo detail; fi) | sed 's/^/quorvane::/')
undeclared=$(grep -oE 'quorvane::[A-Za-z_][A-Za-z0-9_]*' <<< "$symbols" | sort -u | grep -vxFf <(echo "$allowed") || true)

echo "$(wc -l <<< "$names") global symbols; the headers' $(wc -l <<< "$exported") exported names and $(wc -l <<< "$types") types"
status=0
if [ -z "$symbols" ]; then echo "no symbols: did the command list any?"; status=1; fi
if [ -n "$not_public" ]; then printf 'not public API:\n%s\n' "$not_public"; status=1; fi
if [ -n "$global" ]; then printf 'in the global namespace:\n%s\n' "$global"; status=1; fi
if [ -n "$undeclared" ]; then
  printf 'quorvane:: names no public header declares:\n%s\nin symbols such as:\n' "$undeclared"
  grep -E "($(paste -sd'|' <<< "$undeclared"))([^A-Za-z0-9_]|$)" <<< "$symbols" | awk 'NR <= 20'
  status=1
fi
exit "$status"
