#!/usr/bin/env bash
# Installs, from Debian's packages, whatever of velmora's build and test dependencies is missing.
set -euo pipefail

packages=(
    g++ cmake make pkg-config libxxhash-dev xxhash libgtest-dev bats
    openssh-server openssh-client rsync nginx curl shellcheck tmux hyperfine clang-format
    nftables iproute2 python3 procps clang libclang-rt-14-dev dpkg-dev file mandoc zsh fish strace
)

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
# A package's post-install may try to start a system service; the tests never rely on it.
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
