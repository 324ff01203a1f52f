# bash completion for zelmar(1)
_zelmar() {
  local cur prev words cword
  _init_completion || return

  local commands="status read dump write erase protect code counter value deduct personalise encrypt decrypt codes ports demo"
  local cards="sle4442 sle4428 102 1604 4406 eeprom8 eeprom32 flash264"
  local globals="--port --device --card --trace --wait --json --verbose --quiet --help --version"

  case $prev in
    --card | -c) COMPREPLY=($(compgen -W "$cards" -- "$cur")); return ;;
    --port | -p) COMPREPLY=($(compgen -W "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 COM10" -- "$cur")); return ;;
    --device | -d) COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}")); return ;;
    --out | --in | --code-file | --key-file | --reader | --trace) _filedir; return ;;
    --hex | --size | --selector | --zone | --wait) return ;;
  esac

  # The command is the first word that is neither an option nor an option's value.
  local i command=
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --port | -p | --device | -d | --card | -c | --trace | --wait) ((i++)) ;;
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$globals" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  local options="--help"
  case $command in
    read) options+=" --out" ;;
    dump) options+=" --out --size" ;;
    write) options+=" --hex --in --present --code-file --force" ;;
    erase) options+=" --present --code-file --force" ;;
    protect) options+=" --yes --present --code-file --force" ;;
    code)
      if [[ $cur != -* && ${words[cword - 1]} == code ]]; then
        COMPREPLY=($(compgen -W "check change" -- "$cur"))
        return
      fi
      options+=" --code-file --force --selector --zone" ;;
    counter) options+=" --selector" ;;
    personalise) options+=" --yes" ;;
    encrypt | decrypt) options+=" --in --out --key-file --pad" ;;
    ports) options+=" --probe" ;;
    demo) options+=" --reader" ;;
  esac
  [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _zelmar zelmar
