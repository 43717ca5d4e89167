# bash completion for tessvane-cli
#
# Completes the global options, the commands with their subcommands and
# options, and device names (sim, tcp:HOST:PORT, rfc2217:HOST:PORT, tty:PATH,
# serial nodes under /dev and the USB serial numbers the program lists).
# Commands and their options are read from the program's own help (--help and
# help COMMAND), so the completion always matches the installed tool.

# The command names, one a line, from the "Commands" block of --help.
_tessvane_cli_names() {
  "$1" --help 2>/dev/null | awk '
    /^Commands/ { on = 1; next }
    on && /^$/ { exit }
    on && /^  [a-z]/ { print $1 }'
}

# The synopsis of one command ("read SEL [OFFSET [COUNT]] [--radix MODE]",
# "flash ls|put SEL NAME|..."), from the usage lines of its own help.
_tessvane_cli_synopsis() {
  "$1" help "$2" 2>/dev/null | awk '
    /^Usage: / { sub(/^Usage: [^ ]+ \[OPTIONS\] /, ""); text = $0; on = 1; next }
    on && /^$/ { exit }
    on { sub(/^ +/, ""); text = text " " $0 }
    END { print text }'
}

# Adds the words of "$@" that start with $cur to COMPREPLY, each once. bash
# splits the line at ':' as well, so for a word that already holds one only
# the part after the last ':' is offered (tcp:127.0.0.1:5555 completes in
# pieces).
_tessvane_cli_offer() {
  local cur=$1 w
  local -A seen=()
  shift
  for w in "$@"; do
    [[ $w == "$cur"* && -z ${seen[$w]:-} ]] || continue
    seen[$w]=1
    if [[ $cur == *:* ]]; then
      COMPREPLY+=("${w##"${cur%:*}":}")
    else
      COMPREPLY+=("$w")
    fi
  done
}

# A prefix that wants the rest of the word typed after it (tcp:, tty:,
# rfc2217:) gets no blank after it.
_tessvane_cli_devices() {
  local cur=$1 prog=$2 path w
  local -a ids=(sim tcp: tty: rfc2217:)
  local listed
  listed=$("$prog" devices 2>/dev/null) && ids+=($listed)
  if [[ $cur == tty:* || $cur == /* ]]; then
    local prefix=tty:
    [[ $cur == /* ]] && prefix=
    for path in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/pts/[0-9]*; do
      [[ -e $path ]] && ids+=("$prefix$path")
    done
  fi
  _tessvane_cli_offer "$cur" "${ids[@]}"
  for w in "${COMPREPLY[@]}"; do
    if [[ $w == *: ]]; then
      compopt -o nospace 2>/dev/null
      break
    fi
  done
}

_tessvane_cli() {
  COMPREPLY=()
  # The words up to the cursor, split at blanks only (so "tcp:HOST:PORT" and
  # "tty:/dev/ttyUSB0" stay one word whatever COMP_WORDBREAKS holds).
  local line=${COMP_LINE:0:COMP_POINT}
  local -a words
  read -ra words <<<"$line"
  local cur=""
  if [[ $line != *[[:space:]] && ${#words[@]} -gt 0 ]]; then
    cur=${words[-1]}
    unset 'words[-1]'
  fi
  local prog=${words[0]:-tessvane-cli}
  local prev=${words[-1]:-}

  local -a globals=(--device --cpu --binary --text --block-size --settings --timeout --progress --trace --json --help
                    --version)
  case $prev in
    --device)
      _tessvane_cli_devices "$cur" "$prog"
      return 0 ;;
    --settings|--isa|-o)
      compopt -o default 2>/dev/null
      COMPREPLY=()
      return 0 ;;
    --cpu|--block-size|--timeout|--param|--set|--samples|--interval|--accumulation|--process|--code|--dpl|--task)
      return 0 ;;
    --radix)
      _tessvane_cli_offer "$cur" byte word dword qword oword int32 int64 float32 float64
      return 0 ;;
    --state)
      _tessvane_cli_offer "$cur" Ever "Sleep\\ state" Exception Interrupt "System\\ messages" "Regular\\ messages"
      return 0 ;;
    --switching)
      _tessvane_cli_offer "$cur" yes no
      return 0 ;;
  esac

  local -a names
  mapfile -t names < <(_tessvane_cli_names "$prog")

  # The command is the first word after the program that is neither a global
  # option nor the value of one.
  local i command="" sub=""
  for ((i = 1; i < ${#words[@]}; i++)); do
    case ${words[i]} in
      --device|--cpu|--block-size|--settings|--timeout) ((i++)) ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then
          command=${words[i]}
        elif [[ -z $sub ]]; then
          sub=${words[i]}
        fi ;;
    esac
  done

  local -a subs=() options=()
  if [[ $command == help ]]; then
    # help COMMAND: the command names.
    [[ -z $sub ]] && _tessvane_cli_offer "$cur" "${names[@]}"
    return 0
  fi
  if [[ -n $command ]]; then
    local s
    s=$(_tessvane_cli_synopsis "$prog" "$command")
    local first=${s%% *}
    # Subcommands: "flash ls|put SEL NAME|load NAME|..." lists them between
    # bars, each a lower-case word first.
    local alternative second
    local -a alternatives
    IFS='|' read -ra alternatives <<<"${s#"$first"}"
    for alternative in "${alternatives[@]}"; do
      read -r second _ <<<"$alternative"
      [[ $second =~ ^[a-z][a-z-]*$ ]] && subs+=("$second")
    done
    local word
    for word in $(grep -oE -- '--[a-z][a-z-]*' <<<"$s"); do options+=("$word"); done
  fi

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      _tessvane_cli_offer "$cur" "${globals[@]}"
    else
      _tessvane_cli_offer "$cur" "${names[@]}" help
    fi
    return 0
  fi
  if [[ ${#subs[@]} -gt 0 && -z $sub && $cur != -* ]]; then
    _tessvane_cli_offer "$cur" "${subs[@]}"
    return 0
  fi
  if [[ $cur == -* ]]; then
    _tessvane_cli_offer "$cur" "${options[@]}" "${globals[@]}"
    return 0
  fi
  # Positional arguments: selectors and numbers have nothing to offer; file
  # names come from the default completion.
  compopt -o default 2>/dev/null
  return 0
}

complete -F _tessvane_cli tessvane-cli
