#!/usr/bin/env bash
# Stops this service's nginx. velmora then removes the service's directory, site and logs
# included: back the site up first (velmora backup SERVER SERVICE) to keep it.
set -u
bash "$(dirname -- "${BASH_SOURCE[0]}")/stop.sh"
