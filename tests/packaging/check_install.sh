#!/usr/bin/env bash
# Installs the build tree into a staging folder with prefix /usr and checks what landed
# there: the file list, modes, versions, validators, and the installed programs working
# together from the staging folder (demo data found beside bin/, temp files in the cache).
set -uo pipefail
build="$1"
version="$2"
work="$(mktemp -d)"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

stage="$work/stage"
if ! DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install into the staging folder" >&2
  exit 1
fi
usr="$stage/usr"
# Where this build puts libraries below the prefix (the command-line client's module).
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")"

# path (below the prefix) and its mode
expected=(
  "bin/cheyuan 755"
  "bin/cheyuan-cli 755"
  "bin/cheyuan-demo-service 755"
  "bin/cheyuan-demo 755"
  "${libdir:-lib}/cheyuan/cheyuan-cli-commands.so 644"
  "share/applications/org.cheyuan.Cheyuan.desktop 644"
  "share/applications/org.cheyuan.Cheyuan.Demo.desktop 644"
  "share/metainfo/org.cheyuan.Cheyuan.metainfo.xml 644"
  "share/icons/hicolor/scalable/apps/org.cheyuan.Cheyuan.svg 644"
  "share/icons/hicolor/48x48/apps/org.cheyuan.Cheyuan.png 644"
  "share/icons/hicolor/64x64/apps/org.cheyuan.Cheyuan.png 644"
  "share/icons/hicolor/128x128/apps/org.cheyuan.Cheyuan.png 644"
  "share/icons/hicolor/256x256/apps/org.cheyuan.Cheyuan.png 644"
  "share/man/man1/cheyuan.1.gz 644"
  "share/man/man1/cheyuan-cli.1.gz 644"
  "share/man/man1/cheyuan-demo-service.1.gz 644"
  "share/man/man1/cheyuan-demo.1.gz 644"
  "share/doc/cheyuan/copyright 644"
  "share/doc/cheyuan/changelog.gz 644"
  "share/doc/cheyuan/demo-data.md 644"
  "share/cheyuan/demo-data/drugs.tsv 644"
  "share/cheyuan/demo-data/categories.tsv 644"
  "share/cheyuan/demo-data/regulations.tsv 644"
  "share/cheyuan/demo-data/pictures.tsv 644"
)
for row in "${expected[@]}"; do
  path="${row% *}"; mode="${row#* }"
  if [ ! -f "$usr/$path" ]; then fail "missing $path"; continue; fi
  got="$(stat -c %a "$usr/$path")"
  [ "$got" = "$mode" ] || fail "$path has mode $got, expected $mode"
done
# Nothing lands outside /usr, and every item file of the demo data is there.
outside="$(cd "$stage" && find . -mindepth 1 -maxdepth 1 ! -name usr)"
[ -z "$outside" ] || fail "installed outside /usr: $outside"
[ ! -e "$usr/share/cheyuan/demo-data/README.md" ] || fail "documentation among the demo data"
for f in "$(dirname "$0")"/../../demo/data/*.tsv; do
  [ -f "$usr/share/cheyuan/demo-data/$(basename "$f")" ] || fail "demo data file $(basename "$f") not installed"
done

for program in cheyuan cheyuan-cli cheyuan-demo-service cheyuan-demo; do
  got="$(QT_QPA_PLATFORM=offscreen "$usr/bin/$program" --version 2>&1)"
  [ "$got" = "$program $version" ] || fail "$program --version printed '$got', expected '$program $version'"
done
for page in "$usr"/share/man/man1/*.gz "$usr/share/doc/cheyuan/changelog.gz"; do
  gzip -t "$page" 2>/dev/null || fail "$(basename "$page") is no valid gzip file"
done
zcat "$usr/share/doc/cheyuan/changelog.gz" | head -n1 | grep -q "^cheyuan ($version) " ||
  fail "the changelog does not start with version $version"
if command -v groff >/dev/null; then
  for page in "$usr"/share/man/man1/*.gz; do
    warnings="$(zcat "$page" | groff -man -ww -z 2>&1)"
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
fi

main_entry="$usr/share/applications/org.cheyuan.Cheyuan.desktop"
demo_entry="$usr/share/applications/org.cheyuan.Cheyuan.Demo.desktop"
grep -qx 'Name=澈渊知识库' "$main_entry" || fail "the main entry is not named 澈渊知识库"
grep -q '^Name\[en\]=' "$main_entry" || fail "the main entry has no English name"
grep -qx 'Name=澈渊知识库（演示数据）' "$demo_entry" || fail "the demo entry is not named 澈渊知识库（演示数据）"
grep -qx 'Exec=cheyuan' "$main_entry" || fail "the main entry does not start cheyuan"
grep -qx 'Exec=cheyuan-demo' "$demo_entry" || fail "the demo entry does not start cheyuan-demo"
grep -q "<release version=\"$version\"" "$usr/share/metainfo/org.cheyuan.Cheyuan.metainfo.xml" ||
  fail "the metainfo names no release $version"
if command -v desktop-file-validate >/dev/null; then
  for entry in "$main_entry" "$demo_entry"; do
    out="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate $(basename "$entry"): $out"
    [ -z "$out" ] || fail "desktop-file-validate $(basename "$entry"): $out"
  done
else
  echo "note: desktop-file-validate not installed (scripts/package installs it); entries not validated" >&2
fi
if command -v appstreamcli >/dev/null; then
  out="$(appstreamcli validate --no-net --explain "$usr/share/metainfo/org.cheyuan.Cheyuan.metainfo.xml" 2>&1)" ||
    fail "appstreamcli validate: $out"
fi

# The installed programs together: the service finds its data beside bin/, the client
# talks to it, and temp files go to the user's cache, never into the program's folder.
"$usr/bin/cheyuan-demo-service" --listen 127.0.0.1:0 >"$work/service.log" 2>&1 &
service_pid=$!
host=""
for _ in $(seq 1 400); do
  host="$(grep -o 'listening on http://[0-9.:]*' "$work/service.log" | sed 's#listening on http://##')"
  [ -n "$host" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$host" ]; then
  fail "the installed demo service did not start: $(cat "$work/service.log")"
else
  count="$("$usr/bin/cheyuan-cli" --host "$host" count 11 2>&1)"
  [[ "$count" =~ ^[0-9]+$ ]] && [ "$count" -gt 0 ] || fail "installed cheyuan-cli count 11 printed '$count'"
  mkdir -p "$work/cache"
  doc="$(XDG_CACHE_HOME="$work/cache" "$usr/bin/cheyuan-cli" --host "$host" content 71 710001 2>&1)"
  [ "$doc" = "$work/cache/cheyuan/temp/71710001.mht" ] || fail "installed content 71 printed '$doc'"
  [ -s "$work/cache/cheyuan/temp/71710001.mht" ] || fail "no archive in the user's cache"
  [ ! -e "$usr/bin/temp" ] || fail "the installed client wrote into its own folder"
fi

if [ "$failures" -gt 0 ]; then echo "$failures failure(s)" >&2; exit 1; fi
echo "install into staging: all checks passed"
