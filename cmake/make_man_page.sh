#!/usr/bin/env bash
# Makes the man page of tarnutil-cli with help2man from the command's own --help and
# --version, laid out as man pages are: the usage lines become the synopsis, the examples
# keep their lines, and of --version only the version and the copyright lines are kept (the
# library versions and the vector level it also prints belong to the machine it runs on).
# Usage: make_man_page.sh HELP2MAN TARNUTIL-CLI NAME-LINE SOURCE-LINE OUT.1
set -euo pipefail
help2man=$1 cli=$2 name=$3 source=$4 out=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" --help >"$work/help"
"$cli" --version >"$work/version"

# "Usage:" and the indented forms below it become "Usage: FORM" and "  or:  FORM", which
# help2man turns into the synopsis; the examples are left out here and included below.
awk '
  state == 0 && /^Usage:$/ { state = 1; next }
  state == 1 && /^  / { sub(/^  /, ""); print (forms++ ? "  or:  " : "Usage: ") $0; next }
  state == 1 { state = 2 }
  /^Examples:$/ { exit }
  { print }
' "$work/help" >"$work/help-for-man"
grep -q '^Usage: ' "$work/help-for-man" || { echo "make_man_page: no usage lines in --help" >&2; exit 1; }

# The examples line for line, with roff's escape character, hyphens and leading dots escaped.
{
  echo "[EXAMPLES]"
  echo ".nf"
  sed -n '/^Examples:$/,$p' "$work/help" | tail -n +2 |
    sed -e 's/^  //' -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\([.']\)/\\\\\&\1/"
  echo ".fi"
} >"$work/include.h2m"

{
  head -n 1 "$work/version"
  sed -n '/^Copyright/,$p' "$work/version"
} >"$work/version-for-man"

# help2man names the page after the program it runs: a stand-in of the same name that
# answers with the texts above.
cat >"$work/tarnutil-cli" <<STANDIN
#!/bin/sh
case "\$1" in
  --help) cat "$work/help-for-man" ;;
  --version) cat "$work/version-for-man" ;;
  *) exit 2 ;;
esac
STANDIN
chmod +x "$work/tarnutil-cli"
"$help2man" --no-info --section 1 --name "$name" --source "$source" \
  --include "$work/include.h2m" --output "$out" "$work/tarnutil-cli"
