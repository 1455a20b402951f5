#!/usr/bin/env bash
# The bash completion of ombrix-quantile, in real bash with Debian's
# bash-completion: each command line of the table is split into COMP_WORDS
# the way readline splits it (at blanks, and at the characters of
# COMP_WORDBREAKS, a run of which is a word of its own), the function that
# `complete -p ombrix-quantile` names is called with COMP_WORDS, COMP_CWORD,
# COMP_LINE and COMP_POINT set, and COMPREPLY, sorted, must be the words
# shown.
# usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
[ -r /usr/share/bash-completion/bash_completion ] || { echo "SKIP: no bash-completion"; exit 77; }
source /usr/share/bash-completion/bash_completion
source "$1"
function=$(complete -p ombrix-quantile | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "FAIL: no completion function for ombrix-quantile"; exit 1; }

# split_line LINE: COMP_WORDS and COMP_CWORD for the cursor at its end.
split_line() {
  local rest=$1 breaks=${COMP_WORDBREAKS//[[:space:]\"\']/} word
  COMP_WORDS=()
  while [ -n "$rest" ]; do
    rest=${rest#"${rest%%[![:space:]]*}"}
    [ -n "$rest" ] || break
    if [[ $breaks == *"${rest:0:1}"* ]]; then
      word=${rest%%[!"$breaks"]*}
    else
      word=${rest%%[[:space:]"$breaks"]*}
    fi
    COMP_WORDS+=("$word")
    rest=${rest:${#word}}
  done
  [[ $1 == *[[:space:]] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$1 COMP_POINT=${#1}
}

complete_line() {
  split_line "$1"
  COMPREPLY=()
  "$function" ombrix-quantile "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

all='alpha beta c cdf d1 d2 exec f freedom h help k m method n p port r s1 s2 s3 service t x'
methods='F binomial-cdf binomial-pdf chiSq gompertz polynomial-regression quantile studentT'
cases=(
  # line | expected words
  "ombrix-quantile -se|-service"
  "ombrix-quantile --se|--service"
  "ombrix-quantile --meth|--method"
  "ombrix-quantile -he|-help"
  "ombrix-quantile -h|-h -help"
  "ombrix-quantile -m|-m -method"
  "ombrix-quantile -|$(printf -- '-%s ' $all | sed 's/ $//')"
  "ombrix-quantile --|$(printf -- '--%s ' $all | sed 's/ $//')"
  "ombrix-quantile -exec -method |$methods"
  "ombrix-quantile -method b|binomial-cdf binomial-pdf"
  "ombrix-quantile --method b|binomial-cdf binomial-pdf"
  "ombrix-quantile -method=b|binomial-cdf binomial-pdf"
  "ombrix-quantile --method=stu|studentT"
  "ombrix-quantile -method=|$methods"
  "ombrix-quantile -service=st|start stop"
  "ombrix-quantile --service st|start stop"
  "ombrix-quantile -service |install restart start stop uninstall"
  "ombrix-quantile -exec -method F -m=c|cdf"
  "ombrix-quantile -exec -method F -m p|pdf"
  "ombrix-quantile -alpha |"
  "ombrix-quantile -port=5|"
  "ombrix-quantile -alpha=1 -be|-beta"
  "ombrix-quantile -t -2 -ex|-exec"
  "ombrix-quantile -method -exec -m|-m -method"
  "ombrix-quantile -exec=true -cdf -ser|-service"
  "ombrix-quantile -exec -- -|"
  "ombrix-quantile -exec -- --se|"
  "ombrix-quantile -exec 5 -|"
  "ombrix-quantile -exec - -|"
  "ombrix-quantile -exec -method gompertz 31.6 56.2 --|"
  "ombrix-quantile -exec -method binomial-pdf 10 -method=b|"
  "ombrix-quantile -exec -- -method |"
)
status=0
for case in "${cases[@]}"; do
  line=${case%|*} want=${case##*|}
  got=$(complete_line "$line")
  if [ "$got" = "$want" ]; then
    echo "ok   [$line] -> [$got]"
  else
    echo "FAIL [$line] -> [$got], expected [$want]"
    status=1
  fi
done

# With "=" taken out of COMP_WORDBREAKS readline replaces the whole word,
# so the inline form comes back whole.
COMP_WORDBREAKS=${COMP_WORDBREAKS//=/}
got=$(complete_line "ombrix-quantile -service=st")
if [ "$got" = "-service=start -service=stop" ]; then
  echo "ok   without = in COMP_WORDBREAKS: [$got]"
else
  echo "FAIL without = in COMP_WORDBREAKS: [$got]"
  status=1
fi
exit $status
