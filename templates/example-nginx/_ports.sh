#!/usr/bin/env bash
# Prints the port this service listens on, for velmora-agent's report.
echo "${HTTP_PORT:-}"
