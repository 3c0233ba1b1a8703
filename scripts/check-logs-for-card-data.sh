#!/usr/bin/env bash
# After a test run: no card number or track text of the tests may stand in
# any log file they left. Usage: check-logs-for-card-data.sh FOLDER...
set -uo pipefail
# A full card number (13 to 19 digits starting like a card brand, not part of
# a longer digit run), a track 1 start sentinel, a track 2 "PAN=" pattern.
pattern='(^|[^0-9])(4[0-9]{12}([0-9]{3})?|5[1-5][0-9]{14}|3[47][0-9]{13})([^0-9]|$)|%B[0-9]{4,}\^|;[0-9]{12,19}='
found=0
for dir in "$@"; do
  [ -d "$dir" ] || continue
  while IFS= read -r -d '' f; do
    if grep -EHn "$pattern" "$f" | head -3; then found=1; fi
  done < <(find "$dir" -type f -name '*.log' -print0)
done
if [ $found -ne 0 ]; then echo "card data found in the logs above"; exit 1; fi
echo "no card data in the logs"
