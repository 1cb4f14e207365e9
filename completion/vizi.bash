# bash completion for vizi, unvizi and vizicat                 -*- shell-script -*-
#
# Options, short and long, and file names: when the command line decompresses,
# tests or lists (-d, --decompress, -t, --test, -l, --list, or the names unvizi
# and vizicat), only
# .lzma and .tlz files and directories are offered; otherwise any file.

_vizi_long_options="--stdout --decompress --compress --keep --force --test --list --suffix=
--quiet --verbose --help --license --version --fast --best --format= --encoder= --threads=
--memory= --recursive --verify --no-verify"
_vizi_short_options="-c -d -z -k -f -t -l -S -q -v -h -L -V -1 -2 -3 -4 -5 -6 -7 -8 -9 -A -D -F -T -r"

# Prints the full long option that WORD (--name, possibly abbreviated, without
# any "=value") stands for, or nothing when it matches none or several.
_vizi_long_name() {
    local word=${1#--} option found=
    [[ -n $word ]] || return
    for option in stdout decompress compress keep force test list suffix quiet verbose \
        help license version fast best format encoder threads memory recursive verify \
        no-verify; do
        if [[ $option == "$word" ]]; then
            printf -- '--%s\n' "$option"
            return
        fi
        if [[ $option == "$word"* ]]; then
            [[ -n $found ]] && return
            found=$option
        fi
    done
    [[ -n $found ]] && printf -- '--%s\n' "$found"
}

# Fills COMPREPLY with the values that the option OPTION takes, matching CUR,
# each preceded by PREFIX.
_vizi_values() {
    local option=$1 cur=$2 prefix=$3 values= value
    case $option in
        -S | --suffix) values=".lzma .tlz" ;;
        -A) values="0 1 2" ;;
        -D) values="12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28" ;;
        --format) values="alone" ;;
        -T | --threads) values="0 1 2 4 8 16" ;;
        --encoder)
            # Items are separated by commas; only the last one is completed:
            # its key, or the value of a key that takes a name.
            if [[ $cur == *,* ]]; then
                prefix+=${cur%,*},
                cur=${cur##*,}
            fi
            case $cur in
                mf=*) prefix+=mf= cur=${cur#mf=} values="hc3 hc4 bt2 bt3 bt4" ;;
                mode=*) prefix+=mode= cur=${cur#mode=} values="fast normal" ;;
                *=*) ;;
                *) values="lc= lp= pb= dict= mf= mode= nice= depth=" ;;
            esac
            compopt -o nospace 2>/dev/null
            ;;
    esac
    COMPREPLY=()
    for value in $values; do
        [[ $value == "$cur"* ]] && COMPREPLY+=("$prefix$value")
    done
}

# Fills COMPREPLY with the names matching CUR: with DECOMPRESS set, directories
# and files ending in .lzma or .tlz; otherwise every name.
_vizi_files() {
    local cur=$1 decompress=$2 name names
    COMPREPLY=()
    compopt -o filenames 2>/dev/null
    mapfile -t names < <(compgen -f -- "$cur")
    for name in "${names[@]}"; do
        if [[ -z $decompress || -d $name || $name == *.lzma || $name == *.tlz ]]; then
            COMPREPLY+=("$name")
        fi
    done
}

_vizi() {
    local cur=${COMP_WORDS[COMP_CWORD]}

    # The default mode comes from the name the program is started as, as in
    # the program: "un" decompresses, otherwise "cat" decompresses too.
    local program=${COMP_WORDS[0]##*/} decompress=
    [[ $program == *un* || $program == *cat* ]] && decompress=1

    # Walk the words before the cursor: the last of -d, -t, -l and -z sets the
    # mode, the values of -S, -A, -D, -F, -T, --suffix, --format, --encoder,
    # --threads and --memory are stepped over (noting whether the cursor is on
    # one), and "--" ends the options.
    local i word long letters options_end= value_of= value=$cur
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -- ]]; then
            options_end=1
            break
        fi
        case $word in
            --*)
                long=$(_vizi_long_name "${word%%=*}")
                case $long in
                    --decompress | --test | --list) decompress=1 ;;
                    --compress) decompress= ;;
                    --suffix | --format | --encoder | --threads | --memory)
                        [[ $word == *=* ]] && continue
                        # The value follows "=", which bash splits into a
                        # word of its own, or it is the next word.
                        if [[ ${COMP_WORDS[i + 1]} == = ]]; then
                            ((i++))
                            if ((i == COMP_CWORD)); then
                                value_of=$long value=
                            fi
                        fi
                        ((i++))
                        ((i == COMP_CWORD)) && value_of=$long
                        ;;
                esac
                ;;
            -?*)
                letters=${word#-}
                while [[ -n $letters ]]; do
                    case ${letters:0:1} in
                        d | t | l) decompress=1 ;;
                        z) decompress= ;;
                        S | A | D | F | T)
                            # The rest of the word is the value, or else the next word.
                            if [[ ${#letters} -eq 1 ]]; then
                                ((i++))
                                ((i == COMP_CWORD)) && value_of=-$letters
                            fi
                            break
                            ;;
                    esac
                    letters=${letters:1}
                done
                ;;
        esac
    done

    if [[ -n $value_of ]]; then
        _vizi_values "$value_of" "$value" ""
        return
    fi
    if [[ -z $options_end && $cur == -* ]]; then
        if [[ $cur == --*=* ]]; then
            long=$(_vizi_long_name "${cur%%=*}")
            _vizi_values "$long" "${cur#*=}" "${cur%%=*}="
            return
        fi
        local candidates=$_vizi_long_options
        [[ $cur != --* ]] && candidates="$_vizi_short_options $_vizi_long_options"
        COMPREPLY=($(compgen -W "$candidates" -- "$cur"))
        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace 2>/dev/null
        fi
        return
    fi

    _vizi_files "$cur" "$decompress"
}

complete -F _vizi vizi unvizi vizicat
