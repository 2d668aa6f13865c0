#!/bin/bash
# make itself, as people run it: in a copy of the source tree, make demo around kernels and streams
# with awkward names, dates and settings. Each good build must hold exactly the kernel asked for;
# each failing one must leave no loader in build/, say in its last line what failed, and run nothing
# that a name or a setting spelled out.
#
# make_test.sh SOURCE_DIR WORK_DIR
set -u
source_dir=$1
work=$2

# The test is run by a make of its own: nothing of that one may reach the makes run here.
unset MAKEFLAGS MFLAGS MAKELEVEL MAKEOVERRIDES KERNEL LZMA_STREAM RAM_MIB
unset QUORVEL_ARG_KERNEL QUORVEL_ARG_STREAM QUORVEL_ARG_RAM QUORVEL_ARG_FROM
# Background jobs in their own process groups, with SIGINT not ignored: the interrupt case needs it.
set -m

rm -rf "$work"
mkdir -p "$work/in"
tree=$work/tree
mkdir "$tree"
tar -C "$source_dir" --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . | tar -C "$tree" -xf - ||
    { echo "cannot copy the source tree"; exit 1; }

failures=0
fail() {
    echo "FAIL - $case_name: $*"
    failures=$((failures + 1))
}
pass() { echo "ok - $case_name"; }

loader_files=(build/loader.elf build/loader.bin build/loader-linked.elf)
log=$work/make.log

# make demo in the copy (or with the arguments given as they are); the exit status is make's.
run_make() {
    (cd "$tree" && make "$@") >"$log" 2>&1
}

# The last line make's caller sees, less make's own closing "***" line.
last_line() {
    grep -v -E '^make(\[[0-9]+\])?: (\*\*\* |Entering directory|Leaving directory)' "$log" | tail -n 1
}

# True when the loader in the copy boots and hands over exactly the bytes of $1 at the load address.
holds() {
    "$tree/build/sim/quorvel-sim" --compare "$1" "$tree/build/loader.elf" >"$work/sim.log" 2>&1
}

# The loader files a make left in the copy, as " build/loader.elf ..."; empty when none.
loader_left() {
    local f
    for f in "${loader_files[@]}"; do [ -e "$tree/$f" ] && printf ' %s' "$f"; done
}

no_command_ran() {
    [ -z "$(find "$work" -name PWNED -print -quit)" ]
}

# The demo kernel and kernels made from it: it boots, prints its arguments and halts, whatever is
# appended to it.
good_build() {
    run_make demo || { echo "the first build failed:"; cat "$log"; exit 1; }
}
case_name="first build"
good_build
demo_kernel=$tree/build/target/demo/demo-kernel.bin
good=$work/in/good.bin
cp "$demo_kernel" "$good"
restore() {
    run_make demo "KERNEL=$good" || { echo "$case_name: the good build failed:"; cat "$log"; exit 1; }
    for f in "${loader_files[@]}"; do
        [ -f "$tree/$f" ] || { echo "$case_name: the good build left no $f"; exit 1; }
    done
}

# --- Builds that must succeed, each holding the kernel asked for ---------------------------------

case_name="a kernel whose name holds make and shell syntax is packed as it is"
awkward="$work/in/\$(shell touch PWNED) \$\$x \`touch PWNED\` 'q\" #%*&|:=é.bin"
cp "$demo_kernel" "$awkward"
printf 'awkward' >>"$awkward"
if ! run_make demo "KERNEL=$awkward"; then fail "make failed: $(last_line)"
elif ! holds "$awkward"; then fail "the loader does not hold it: $(tail -n 3 "$work/sim.log")"
elif ! no_command_ran; then fail "a command in the name ran"
else pass; fi

case_name="a ready stream whose name holds make syntax is embedded as it is"
stream="$work/in/\$(shell touch PWNED).lzma"
"$tree/build/tools/quorvel-pack" -o "$stream" -- "$good" >/dev/null
if ! run_make demo "LZMA_STREAM=$stream"; then fail "make failed: $(last_line)"
elif ! holds "$good"; then fail "the loader does not hold it"
elif ! no_command_ran; then fail "a command in the name ran"
else pass; fi

# make demo VAR=INPUT, then INPUT replaced by NEWER with cp -p after NEWER's date was set years back;
# make demo VAR=INPUT again must give a loader that holds EXPECTED.
check_replaced_by_older() {
    local var=$1 input=$2 newer=$3 expected=$4
    run_make demo "$var=$input" || { fail "the first make failed: $(last_line)"; return; }
    touch -d '2001-01-01 00:00' "$newer"
    cp -p "$newer" "$input"
    if ! run_make demo "$var=$input"; then fail "make failed: $(last_line)"
    elif ! holds "$expected"; then fail "the loader still holds what it had"
    else pass; fi
}

case_name="a kernel replaced by one with other bytes and an older date is packed again"
older=$work/in/older.bin
cp "$good" "$work/in/kernel.bin"
cp "$good" "$older"
printf 'other bytes' >>"$older"
check_replaced_by_older KERNEL "$work/in/kernel.bin" "$older" "$older"

case_name="a ready stream replaced by one with an older date is embedded again"
cp "$stream" "$work/in/ready.lzma"
"$tree/build/tools/quorvel-pack" -o "$work/in/older.lzma" -- "$older" >/dev/null
check_replaced_by_older LZMA_STREAM "$work/in/ready.lzma" "$work/in/older.lzma" "$older"

case_name="make -C takes a relative KERNEL from the shell's directory"
cp "$older" "$work/in/rel.bin"
cp "$good" "$tree/rel.bin"    # the same name where make runs: not this one
if ! (cd "$work/in" && make -C "$tree" demo KERNEL=rel.bin) >"$log" 2>&1; then fail "make failed: $(last_line)"
elif ! holds "$work/in/rel.bin"; then fail "the loader does not hold the shell's rel.bin"
else pass; fi
rm -f "$tree/rel.bin"

case_name="a relative KERNEL without -C is taken from make's own directory"
cp "$older" "$tree/rel.bin"
if ! run_make demo KERNEL=rel.bin; then fail "make failed: $(last_line)"
elif ! holds "$tree/rel.bin"; then fail "the loader does not hold rel.bin"
else pass; fi
rm -f "$tree/rel.bin"

case_name="RAM_MIB 25, the least: the test fixtures carry their own RAM"
if ! run_make demo "KERNEL=$good" RAM_MIB=25; then fail "make failed: $(last_line)"
elif ! (cd "$tree" && cmake --build --preset default --target sys_big sys_demo) >"$log" 2>&1; then
    fail "a fixture does not build: $(last_line)"
else pass; fi

# --- Makes that must fail, each after a good build -----------------------------------------------

mkfifo "$work/in/fifo"
: >"$work/in/empty.bin"
cp "$good" "$work/in/semi;colon.bin"
cp "$good" "$work/in/back\\slash.bin"
cp "$good" "$work/in/line
break.bin"

# name | expected in the last line | make's arguments, apart by the unit separator $u
u=$'\x1f'
refusals=(
    "RAM below the loader|from 25 to 384|KERNEL=$good${u}RAM_MIB=16"
    "RAM above the SoC's registers|from 25 to 384|RAM_MIB=100000"
    "a 30-digit RAM size|from 25 to 384|RAM_MIB=123456789012345678901234567890"
    "RAM_MIB holding make code|from 25 to 384|RAM_MIB=\$(shell touch PWNED)32"
    "a kernel that is not there|/nonexistent.bin: no such file|KERNEL=/nonexistent.bin"
    "a kernel that is a directory|is a directory|KERNEL=$work/in"
    "a kernel that is a FIFO|is a FIFO|KERNEL=$work/in/fifo"
    "a kernel that is a device|is a character device|KERNEL=/dev/zero"
    "a kernel and a stream|not both|KERNEL=$good${u}LZMA_STREAM=$stream"
    "a ';' in the path|a ';' in the path|KERNEL=$work/in/semi;colon.bin"
    "a backslash in the path|a backslash in the path|KERNEL=$work/in/back\\slash.bin"
    "a line break in the path|a line break|KERNEL=$work/in/line
break.bin"
    "a line break ending the path|a line break|KERNEL=$good
"
    "an empty kernel, refused by the packer|the build failed|KERNEL=$work/in/empty.bin"
)
for entry in "${refusals[@]}"; do
    IFS='|' read -r case_name expected _ <<<"$entry"
    IFS=$u read -r -d '' -a argv < <(printf '%s' "${entry#*|*|}")
    restore
    run_make demo "${argv[@]}"
    status=$?
    left=$(loader_left)
    if [ "$status" -eq 0 ]; then fail "make succeeded"
    elif [ -n "$left" ]; then fail "it left$left"
    elif [[ "$(last_line)" != *"$expected"* ]]; then fail "last line '$(last_line)', not one with '$expected'"
    elif ! no_command_ran; then fail "a command in a setting ran"
    else pass; fi
done

case_name="a configure interrupted with Ctrl-C"
restore
(cd "$tree" && exec make demo "KERNEL=$good" RAM_MIB=26) >"$log" 2>&1 &
job=$!
seen=no
for _ in $(seq 1 400); do
    if pgrep -g "$job" -f 'cmake --preset default' >/dev/null; then seen=yes; break; fi
    sleep 0.025
done
kill -INT -- "-$job" 2>/dev/null
wait "$job"
status=$?
left=$(loader_left)
if [ "$seen" != yes ]; then fail "configure was never seen running"
elif [ "$status" -eq 0 ]; then fail "make succeeded"
elif [ -n "$left" ]; then fail "it left$left"
elif [[ "$(last_line)" != *interrupted* ]]; then fail "last line '$(last_line)'"
else pass; fi

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
rm -rf "$work"
echo "all cases passed"
