#!/usr/bin/env bash
# Replaces this service's site with the one in the archive given as $1 (made by backup.sh).
# The archive must hold only the directory "site" with plain files and directories in it;
# it is unpacked beside the current site, which is swapped out only once that succeeded.
set -u
# shellcheck source=_common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/_common.sh"

archive=${1:-}
[ -n "$archive" ] || fail "usage: restore.sh ARCHIVE"
[ -f "$archive" ] || fail "no archive at $archive"

# Refuses members outside site/ (absolute, "..") and anything but files and directories, so
# that no link in the archive can point the unpacking elsewhere.
check_members() {
    local name kind
    names=$(tar -tzf "$archive") || fail "cannot read the archive $archive"
    [ -n "$names" ] || fail "the archive $archive is empty"
    while IFS= read -r name; do
        name=${name#./}
        [[ $name == site || $name == site/* ]] || fail "the archive holds more than the site: $name"
        [[ /$name/ != */../* ]] || fail "the archive holds a path with '..': $name"
    done <<<"$names"
    while IFS= read -r kind; do
        [[ ${kind:0:1} == [-d] ]] || fail "the archive holds something other than files and directories"
    done < <(tar -tvzf "$archive")
}

check_members
mkdir -p "$data_dir" || fail "cannot create $data_dir"
staging=$(mktemp -d "$data_dir/.restore.XXXXXX") || fail "cannot write in $data_dir"
trap 'rm -rf -- "$staging"' EXIT
tar -C "$staging" --no-same-owner -xzf "$archive" || fail "cannot unpack $archive"
[ -d "$staging/site" ] || fail "the archive holds no site directory"

previous=""
if [ -e "$site_dir" ]; then
    previous="$staging/previous-site"
    mv -- "$site_dir" "$previous" || fail "cannot move the current site aside"
fi
if ! mv -- "$staging/site" "$site_dir"; then
    [ -n "$previous" ] && mv -- "$previous" "$site_dir"
    fail "cannot put the restored site in place; the previous site is kept"
fi
echo "Site of $SERVICE restored from $archive"
