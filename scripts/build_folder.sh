# Which build folder this user builds in; sourced by build.sh, run.sh,
# test.sh and screenshots.sh from the top folder of the source, and by
# package.sh with build_base=build-deb (the folders are then build-deb/ and
# build-deb-<name>/).
#
# A build folder belongs to one user: another user cannot write into it (a
# configure fails on its log, an install on its list of installed files).
# build/ is the build folder of the user who owns the source folder; any
# other user (root too, say for the tests) builds in build-<name>/ of its
# own, and so does the owner when build/ was made by someone else. Each says
# so in one line. A build folder holding files of another user (left by an
# older run as root) is not used: the script says how to give them back.
#
# Sets build_dir and, for build/, exports it to the scripts this one runs
# (as GRAVLIN_CHOSEN_BUILD_DIR, so that they neither choose nor say it
# again); ends the script with a message where no folder will do.

build_folder_fail() {
    printf '%s\n' "$@" >&2
    exit 1
}

choose_build_folder() { # base
    local base=$1 me name tree_owner build_owner
    me=$(id -u)
    name=$(id -un 2>/dev/null || echo "uid$me")
    tree_owner=$(stat -c %u .)
    build_dir=$base
    if [ "$tree_owner" != "$me" ]; then
        build_dir=$base-$name
        echo "This source folder belongs to $(stat -c %U .); $name builds in $build_dir/ of its own, so that $base/ stays theirs."
    elif [ -e "$base" ] && [ "$(stat -c %u "$base")" != "$me" ]; then
        build_owner=$(stat -c %U "$base")
        build_dir=$base-$name
        echo "$base/ was made by $build_owner; $name builds in $build_dir/ instead (to use $base/ again, remove it as root: sudo rm -rf '$PWD/$base')."
    fi

    if [ ! -e "$build_dir" ] && [ ! -w . ]; then
        build_folder_fail \
            "Gravlin cannot make its build folder $build_dir/ here: $PWD belongs to $(stat -c %U .) and $name cannot write into it." \
            "Copy the source into a folder of yours and run the command there, for example:" \
            "    cp -r '$PWD' ~/gravlin && cd ~/gravlin"
    fi
    if [ -e "$build_dir" ] && [ "$(stat -c %u "$build_dir")" != "$me" ]; then
        build_folder_fail "$build_dir/ belongs to $(stat -c %U "$build_dir"), not to $name; remove it as root (sudo rm -rf '$PWD/$build_dir') and run this command again."
    fi
    local foreign
    foreign=$(find "$build_dir" ! -user "$me" -print -quit 2>/dev/null || true)
    if [ -n "$foreign" ]; then
        build_folder_fail \
            "$build_dir/ holds files that $(stat -c %U "$foreign") made (for example $foreign), which $name cannot change." \
            "Give them to $name as root, then run this command again:" \
            "    sudo chown -R $name: '$PWD/$build_dir'"
    fi
}

if [ "${build_base:-build}" != build ]; then
    choose_build_folder "$build_base"
elif [ -n "${GRAVLIN_CHOSEN_BUILD_DIR:-}" ]; then
    build_dir=$GRAVLIN_CHOSEN_BUILD_DIR
else
    choose_build_folder build
    export GRAVLIN_CHOSEN_BUILD_DIR=$build_dir
fi
