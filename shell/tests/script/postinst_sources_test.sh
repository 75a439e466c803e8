#!/bin/sh
# The package's postinst finds a source of the machine's own for the studio's repository, whatever
# comments the file holds: each file in sources/ is the machine's only other source, and its name
# says whether it names the repository ("found-...") or not ("none-..."). Run by apt's own
# apt-config, pointed at a folder of this test's own.
#   postinst_sources_test.sh POSTINST_IN
set -eu
postinst_in=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repository=https://duvarel.com/desktop/apt
sed -e "s|@apt_source@|$work/etc/sources.list.d/duvarel.sources|" -e "s|@apt_repository@|$repository|" \
  -e 's|@apt_source_text@||' "$postinst_in" >"$work/postinst"
printf 'Dir::Etc "%s/etc";\nDir::Etc::sourcelist "sources.list";\nDir::Etc::sourceparts "sources.list.d";\n' \
  "$work" >"$work/apt.conf"
failures=0
for fixture in "$here"/sources/*; do
  name=$(basename "$fixture")
  rm -rf "$work/etc" && mkdir -p "$work/etc/sources.list.d" "$work/etc/apt.conf.d"
  : >"$work/etc/sources.list"
  cp "$fixture" "$work/etc/sources.list.d/$name"
  # the postinst's function alone: without "configure" its script does nothing more
  found=$(APT_CONFIG="$work/apt.conf" sh -c '. "$1"; other_source' postinst "$work/postinst") || true
  case "$name" in
    found-*) want="$work/etc/sources.list.d/$name" ;;
    *) want= ;;
  esac
  if [ "$found" = "$want" ]; then
    echo "ok   $name"
  else
    echo "FAIL $name: found '$found'"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
