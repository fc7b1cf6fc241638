# bash completion for softrim                               -*- shell-script -*-
# Installed as share/bash-completion/completions/softrim, where bash-completion
# finds it when "softrim" is first completed; it can also be sourced alone.
# Completes the option words (with two dashes when the word begun has two),
# the colour names after -fgcolor and -bgcolor (in any abbreviation the
# program accepts), and PBM, PGM, PPM, PNM and PNG files.

# The colour names the program knows (it also reads #rrggbb, rgb:r/g/b,
# rgb(r g b), gray(n) and other numeric forms, which are not completed).
_softrim_colours="
    aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue
    blueviolet brown burlywood cadetblue chartreuse chocolate coral cornflowerblue cornsilk
    crimson cyan darkblue darkcyan darkgoldenrod darkgray darkgreen darkgrey darkkhaki
    darkmagenta darkolivegreen darkorange darkorchid darkred darksalmon darkseagreen
    darkslateblue darkslategray darkslategrey darkturquoise darkviolet deeppink deepskyblue
    dimgray dimgrey dodgerblue firebrick floralwhite forestgreen fuchsia gainsboro
    ghostwhite gold goldenrod gray green greenyellow grey honeydew hotpink indianred indigo
    ivory khaki lavender lavenderblush lawngreen lemonchiffon lightblue lightcoral
    lightcyan lightgoldenrodyellow lightgray lightgreen lightgrey lightpink lightsalmon
    lightseagreen lightskyblue lightslategray lightslategrey lightsteelblue lightyellow
    lime limegreen linen magenta maroon mediumaquamarine mediumblue mediumorchid
    mediumpurple mediumseagreen mediumslateblue mediumspringgreen mediumturquoise
    mediumvioletred midnightblue mintcream mistyrose moccasin navajowhite navy oldlace
    olive olivedrab orange orangered orchid palegoldenrod palegreen paleturquoise
    palevioletred papayawhip peachpuff peru pink plum powderblue purple rebeccapurple red
    rosybrown royalblue saddlebrown salmon sandybrown seagreen seashell sienna silver
    skyblue slateblue slategray slategrey snow springgreen steelblue tan teal thistle
    tomato turquoise violet wheat white whitesmoke yellow yellowgreen
"

# True when WORD names KEYWORD (no dash) in an abbreviation at least MIN
# characters long after its dash, as the program matches it; "--" counts
# as "-".
_softrim_names() {  # WORD KEYWORD MIN
    local w=${1#-}
    [[ $1 == -* ]] || return 1
    [[ $w == -[a-zA-Z]* ]] && w=${w#-}
    [[ ${#w} -ge $3 && $2 == "$w"* ]]
}

_softrim() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    [[ $COMP_CWORD -gt 0 ]] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    if _softrim_names "$prev" fgcolor 2 || _softrim_names "$prev" bgcolor 2; then
        local lower=${cur,,}
        # shellcheck disable=SC2207  # the names hold no spaces
        COMPREPLY=($(compgen -W "$_softrim_colours" -- "$lower"))
        return
    fi
    if _softrim_names "$prev" weight 1; then
        return  # a number between 0 and 1
    fi
    if [[ $cur == -* ]]; then
        # A word begun with two dashes is completed in that form: as the
        # one-dash word, each candidate then given its second dash back.
        local dash=""
        [[ $cur == --* ]] && dash=-
        # shellcheck disable=SC2207
        COMPREPLY=($(compgen -W "-fgcolor -bgcolor -weight -bonly -fonly -balias -falias
            -bfalias -fbalias -scale -all -png -pnm -alpha -plain -quiet -verbose -help -version" \
            -- "${cur#"$dash"}"))
        COMPREPLY=("${COMPREPLY[@]/#/$dash}")
        return
    fi

    # Image files by their extension, in any letter case, and directories to
    # look into.
    compopt -o filenames 2>/dev/null
    # The word as typed may still hold its quoting ("sub\ dir/", 'my pics/).
    local name word=${cur//\\/}
    word=${word#[\"\']}
    while IFS= read -r name; do
        if [[ -d $name ]]; then
            COMPREPLY+=("$name")
        else
            case ${name,,} in
            *.pbm | *.pgm | *.ppm | *.pnm | *.png) COMPREPLY+=("$name") ;;
            esac
        fi
    done < <(compgen -f -- "$word")
}

complete -F _softrim softrim
