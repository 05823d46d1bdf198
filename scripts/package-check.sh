#!/usr/bin/env bash
# Builds velmora as a packager would and checks what comes out: a Release build without the
# tests (and without GoogleTest or bats) that prints no warning, the manual page free of lint,
# the Debian package (its contents, its dependencies, lintian, and its unpacked program run
# against its unpacked templates), an install whose configured templates directory is the
# program's default, and an install under a home directory that finds its own templates.
# Usage: scripts/package-check.sh [WORK_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$top/build-package}
rm -rf "$work"
mkdir -p "$work"
build=$work/build

fail() {
    printf 'package-check: %s\n' "$*" >&2
    exit 1
}

# Configures and builds in $build with the options given; fails on any compiler warning.
build_release() {
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >/dev/null
    cmake --build "$build" -j "$(nproc)" >"$work/build.log" 2>&1 || {
        cat "$work/build.log" >&2
        fail "the Release build failed"
    }
    if grep -n 'warning:' "$work/build.log" >&2; then
        fail "the Release build printed warnings"
    fi
}

check_build_needs_no_test_tools() {
    if grep -E '^(GTest_DIR|BATS):' "$build/CMakeCache.txt" >&2; then
        fail "a build without tests looked for GoogleTest or bats"
    fi
}

check_manual_page() {
    local lint
    lint=$(mandoc -Tlint -Wall "$top/doc/velmora.1" 2>&1) || true
    [ -z "$lint" ] || fail "the manual page has lint: $lint"
}

# Prints the paths the package must hold, one per line, sorted.
expected_contents() {
    {
        printf '%s\n' ./usr/bin/velmora ./usr/share/man/man1/velmora.1.gz \
            ./usr/share/doc/velmora/copyright ./usr/share/doc/velmora/changelog.gz \
            ./usr/share/bash-completion/completions/velmora \
            ./usr/share/zsh/vendor-completions/_velmora \
            ./usr/share/fish/vendor_completions.d/velmora.fish
        (cd "$top/templates" && find . -type f) | sed 's|^\.|./usr/share/velmora/templates|'
    } | LC_ALL=C sort
}

check_package() {
    local version arch deb root home
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    arch=$(dpkg --print-architecture)
    (cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || {
        cat "$work/cpack.log" >&2
        fail "cpack -G DEB failed"
    }
    deb=$build/velmora_${version}_${arch}.deb
    [ -f "$deb" ] || fail "no $(basename "$deb") was made"
    diff <(expected_contents) \
        <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort) >&2 ||
        fail "the package holds other files than expected (< expected, > found)"
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    for needed in openssh-client rsync 'nano | editor'; do
        [[ ", $depends," == *", $needed,"* ]] || fail "Depends lacks $needed: $depends"
    done
    [ "$(dpkg-deb -f "$deb" Recommends)" = bash-completion ] ||
        fail "Recommends is not bash-completion: $(dpkg-deb -f "$deb" Recommends)"
    lintian --fail-on error "$deb" >&2 || fail "lintian reports errors in $(basename "$deb")"
    root=$work/root
    dpkg -x "$deb" "$root"
    "$root/usr/bin/velmora" version | grep -qx "| Velmora version $version |" ||
        fail "the unpacked program does not print version $version"
    home=$work/home
    mkdir -p "$home" "$work/cfg"
    HOME=$home "$root/usr/bin/velmora" init "$work/cfg" >/dev/null
    local listed
    listed=$(HOME=$home VELMORA_SYSTEM_TEMPLATES=$root/usr/share/velmora/templates \
        "$root/usr/bin/velmora" templates)
    for name in example-nginx velmora-agent; do
        grep -q "^$name  *$root/usr/share/velmora/templates/$name\$" <<<"$listed" ||
            fail "templates does not list the unpacked $name: $listed"
    done
    local opened
    opened=$(env -u VELMORA_SYSTEM_TEMPLATES HOME="$home" strace -f -e trace=%file \
        "$root/usr/bin/velmora" templates 2>&1 >/dev/null)
    grep -q '"/usr/share/velmora/templates"' <<<"$opened" ||
        fail "the packaged program does not look for its templates in /usr/share/velmora/templates"
    printf 'package-check: %s is complete\n' "$(basename "$deb")"
}

# An install under the home directory, configured with the same prefix, needs no root and
# finds its templates without VELMORA_SYSTEM_TEMPLATES.
check_user_install() {
    local prefix=$work/user/.local listed
    build_release -UVELMORA_TEMPLATES_DIR -DCMAKE_INSTALL_PREFIX="$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    listed=$(env -u VELMORA_SYSTEM_TEMPLATES HOME="$work/home" "$prefix/bin/velmora" templates)
    grep -q "^velmora-agent  *$prefix/share/velmora/templates/velmora-agent\$" <<<"$listed" ||
        fail "the user install does not find its templates: $listed"
    printf 'package-check: an install under a home directory finds its templates\n'
}

# A templates directory configured at build time is where the program looks by default.
check_configured_templates_dir() {
    local prefix=$work/prefix templates=$work/elsewhere/templates listed
    build_release -DVELMORA_TEMPLATES_DIR="$templates" -DCMAKE_INSTALL_PREFIX="$prefix"
    cmake --install "$build" >/dev/null
    [ -f "$prefix/share/zsh/site-functions/_velmora" ] ||
        fail "zsh completion is not in share/zsh/site-functions under $prefix"
    listed=$(env -u VELMORA_SYSTEM_TEMPLATES HOME="$work/home" "$prefix/bin/velmora" templates)
    grep -q "^example-nginx  *$templates/example-nginx\$" <<<"$listed" ||
        fail "the installed program does not look in $templates: $listed"
    printf 'package-check: an install finds its templates in the configured directory\n'
}

build_release -DCMAKE_INSTALL_PREFIX=/usr
check_build_needs_no_test_tools
check_manual_page
check_package
check_configured_templates_dir
check_user_install
