#!/usr/bin/env bash
# The agent runs no process and keeps no data outside its own service directory, which
# velmora removes after this script.
echo "velmora-agent removed from ${SERVER:-this server}; the overview shows no services for it"
