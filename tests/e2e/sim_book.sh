#!/usr/bin/env bash
# The trader's book after a session on ztx-sim's DXtrade door: two hotkey orders placed beside the
# account's orders of the day, q quits; `ztx-tui journal orders --day today --format csv` then
# lists each order the session showed exactly once (the placed ones among them, filled), however
# many versions the journal keeps of each; and the History view (h) shows today with them.
# (The first buy may still be working when the ask moved off its limit; the second, placed on the
# screen's FILLED, is filled.)
# Usage: sim_book.sh <ztx-tui> [<ztx-sim>]
set -euo pipefail
source "$(dirname "$0")/../sim/e2e_lib.sh"
e2e_init "$@"
e2e_start_sim
e2e_dxtrade_config </dev/null
# AAPL is the active symbol; Shift+! buys one, Shift+@ two, at the ask.
e2e_open_on_aapl
keys '!'
wait_for " Orders (8)"
sleep 0.4  # past the hotkey repeat guard
keys '@'
wait_for " Orders (9)"
wait_for_match "AAPL +BUY +LIMIT +2\.0 .*FILLED"
e2e_quit

db="$home/.local/share/ztx/orders.db"
csv="$work/today.csv"
HOME="$home" "$tui" journal orders --day today --format csv >"$csv"
python3 - "$csv" "$db" <<'PY'
import csv, sqlite3, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
ids = [r["order_id"] for r in rows]
fail = []
if len(rows) != 9: fail.append(f"{len(rows)} orders listed, the screen showed 9")
if len(set(ids)) != len(ids): fail.append(f"an order listed twice: {ids}")
versions = sqlite3.connect(f"file:{sys.argv[2]}?mode=ro", uri=True).execute(
    "SELECT count(*) FROM orders").fetchone()[0]
if versions <= len(rows): fail.append(f"the journal keeps {versions} rows: no order has two versions")
# The two placed: one share (filled or still working at its limit) and two, filled.
placed = {r["quantity"]: r for r in rows if r["symbol"] == "AAPL" and r["side"] == "BUY"}
if "1" not in placed or "2" not in placed: fail.append(f"the placed AAPL buys are missing: {sorted(placed)}")
elif placed["2"]["status"] != "FILLED" or placed["2"]["filled"] != "2":
    fail.append(f"the second buy is not filled: {placed['2']}")
if fail:
    print("FAIL: " + "; ".join(fail), file=sys.stderr)
    print(open(sys.argv[1]).read(), file=sys.stderr)
    sys.exit(1)
PY
today=$(sed -n '2s/^\([0-9-]*\),.*/\1/p' "$csv")

# The History view of a fresh start, with no connection.
tmux -S "$sock" kill-server 2>/dev/null || true
e2e_start_tui
wait_for "c:connect"
keys h
wait_for "History — days (1)"
wait_for_match "$today +9 "
keys Enter
wait_for "$today — 9 orders"
wait_for " Orders (9) "
wait_for_match "AAPL +BUY +LIMIT +2\.0 "
keys Escape
sleep 0.5  # a key right after Esc would read as Alt+key
wait_for "History — days (1)"
keys Escape
sleep 0.5
wait_for " Positions ("
e2e_quit
echo "PASS"
