#!/usr/bin/env bash
# Fails when a product source includes a header of a folder its layer may not
# use. The allowed arrows (each folder may also use itself):
#   front   -> everything
#   write   -> fat disk dosfile text
#   archive -> disk text
#   fat     -> disk text
#   formats -> disk text
#   console -> host text
#   dosfile -> disk host text
#   disk    -> text
#   host    -> text
#   text    -> (nothing of ours)
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [front]="front write archive fat formats console dosfile disk host text"
  [write]="write fat disk dosfile text"
  [archive]="archive disk text"
  [fat]="fat disk text"
  [formats]="formats disk text"
  [console]="console host text"
  [dosfile]="dosfile disk host text"
  [disk]="disk text"
  [host]="host text"
  [text]="text"
)
folders="${!allowed[*]}"

status=0
for layer in $folders; do
  while IFS=: read -r file line include; do
    target=${include%%/*}
    case " $folders tests " in *" $target "*) ;; *) continue ;; esac
    case " ${allowed[$layer]} " in
      *" $target "*) ;;
      *) echo "$file:$line: $layer/ may not include $include"; status=1 ;;
    esac
  done < <(grep -Hn -o '^#include "[^"]*"' "$layer"/*.h "$layer"/*.cpp 2>/dev/null |
           sed 's/#include "\(.*\)"/\1/')
done
[ $status -eq 0 ] && echo "layers: every include follows the allowed arrows"
exit $status
