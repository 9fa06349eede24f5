#!/usr/bin/env bash
# Captures the market-data vectors afresh with @stoqey/ib and compares them with the stored ones
# (see capture_vectors.sh; exits 77 when node or the package is missing).
exec bash "$(dirname "$0")/capture_vectors.sh" capture_market_data.js market-data
