#!/usr/bin/env bash
# Reports the health and ports of every service on this server.
