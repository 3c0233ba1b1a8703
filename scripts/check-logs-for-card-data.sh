#!/usr/bin/env bash
# After a test run: no card number or track text of the tests may stand in
# any file they left, in its content or in its name (recovery files and
# settled records are named after order numbers). Contents checked: the logs
# and the settled records. Usage: check-logs-for-card-data.sh FOLDER...
set -uo pipefail
# A full card number (13 to 19 digits starting like a card brand, not part of
# a longer digit run); track 1 ('%' optional, 'B', card number, '^'); track 2
# (';' optional, card number, '=' or 'D', four digits), also with its
# sentinels and separators written as character references.
pan='[0-9]{12,19}'
ref='&(amp;)*#'
pattern="(^|[^0-9])(4[0-9]{12}([0-9]{3})?|5[1-5][0-9]{14}|3[47][0-9]{13})([^0-9]|$)"
pattern+="|[Bb]$pan\\^|[Bb]$pan$ref(94|x5[Ee]);"
pattern+="|(^|[^0-9])$pan(=|D|$ref(61|x3[Dd]);)[0-9]{4}|;$pan(=|D)|${ref}59;$pan"
found=0
for dir in "$@"; do
  [ -d "$dir" ] || continue
  while IFS= read -r -d '' f; do
    if grep -EHn "$pattern" "$f" | head -3; then found=1; fi
  done < <(find "$dir" -type f \( -name '*.log' -o -name 'KestraSettled_*.rec' \) -print0)
  # Every file's name, whatever it holds.
  # A shortened or hashed name's "%~" and 32 hex digits are the module's own
  # hash, whose digit runs may look like a card number by chance.
  if find "$dir" -print | sed -E 's/%~[0-9A-F]{32}//g' | grep -E "$pattern" | head -3; then found=1; fi
done
if [ $found -ne 0 ]; then echo "card data found in the files above"; exit 1; fi
echo "no card data in the logs or file names"
