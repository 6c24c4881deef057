# bash completion for corvantile-host. Subcommands and options are read from the program's own
# --help, so the completion always matches the installed version.
_corvantile_host() {
    local cur prev words cword
    _init_completion || return

    local prog=${words[0]} sub="" i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            sub=${words[i]}
            break
        fi
    done

    if [[ -z $sub ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
        else
            local commands
            commands=$("$prog" --help 2>/dev/null |
                awk '/^commands:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {on = 0}')
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    case $prev in
        -o | --output | --plugin | --module)
            _filedir
            return
            ;;
        --preset)
            COMPREPLY=($(compgen -W 'ultrafast superfast veryfast faster fast medium slow slower
                veryslow placebo' -- "$cur"))
            return
            ;;
        --expect)
            COMPREPLY=($(compgen -W 'corvantile any' -- "$cur"))
            return
            ;;
        --size)
            COMPREPLY=($(compgen -W '640x480 800x600 1280x720 1920x1080 2560x1440 3840x2160' \
                -- "$cur"))
            return
            ;;
        --capture)
            # What play can capture now, as it lists it (the first word of each line).
            COMPREPLY=($(compgen -W "$("$prog" play --capture list 2>/dev/null |
                awk '{print $1}')" -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        local options
        options=$("$prog" "$sub" --help 2>/dev/null | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
}
complete -F _corvantile_host corvantile-host
