#!/usr/bin/env bash
# Writes a gzip-compressed tar archive of this service's site to the path given as $1.
# The archive is written under a temporary name beside $1 and renamed when complete, so a
# failed backup never leaves a partial archive at $1.
set -u
# shellcheck source=_common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/_common.sh"

archive=${1:-}
[ -n "$archive" ] || fail "usage: backup.sh ARCHIVE"
[ -d "$site_dir" ] || fail "no site to back up at $site_dir"
target_dir=$(dirname -- "$archive")
[ -d "$target_dir" ] || fail "no directory for the archive: $target_dir"

partial=$(mktemp "$target_dir/.${archive##*/}.XXXXXX") || fail "cannot write in $target_dir"
trap 'rm -f -- "$partial"' EXIT
tar -C "$data_dir" -czf "$partial" site || fail "cannot archive $site_dir"
mv -f -T -- "$partial" "$archive" || fail "cannot write $archive"
trap - EXIT
echo "Site of $SERVICE backed up to $archive"
