#!/bin/sh
# The native debugger reads the dump that the Windows crash_child leaves after a null write:
#   crash_dump_lldb_test.sh WINE_RUN CRASH_CHILD LLDB [UNSTRIPPED_FOLDER]
# It must name the fault, the faulting function (with its source file and line) and main in the
# backtrace, and list the program and ntdll.dll among the modules. With UNSTRIPPED_FOLDER the
# child that runs is stripped, as the programs ship, and the dump is read with its unstripped
# twin from that folder, as a publisher reads a player's dump.
set -u
wine_run=$1 child=$2 lldb=$3 symbols=${4:-$(dirname "$2")}
if [ $# -ge 4 ] && grep -q crashByNullWrite "$child"; then
  echo "$child still carries its symbols"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

LL_FIXED_LOCAL_TIME="2016-06-02 13:05:09" "$wine_run" "$child" null-write >child.txt 2>&1
status=$?
cat child.txt
if [ "$status" -ne 0 ]; then
  echo "crash_child ended with $status, not 0"
  exit 1
fi
set -- Dump-2016-06-02-13-05-09-*.dmp
if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then
  echo "expected one dump, found: $*"
  exit 1
fi
dump=$1

# The dump names the program by its Windows path; lldb finds the file, and its symbols, in the
# folder given. Without lldb's Python the batch mode still works; its complaints about Python are
# noise.
"$lldb" --batch -O "settings set target.exec-search-paths $symbols" --core "$dump" \
  -o 'thread list' -o 'image list' -o 'bt' >lldb.txt 2>&1
grep -v -e '^Traceback' -e '^  File "<string>"' -e 'Error: name .run_one_line' \
  -e "^NameError" -e "^ModuleNotFoundError" lldb.txt

failed=0
expect() {
  if ! grep -q -e "$1" lldb.txt; then
    echo "lldb's output lacks: $1"
    failed=1
  fi
}
expect "stop reason = Exception 0xc0000005"
expect "crash_child.exe\`.*crashByNullWrite.* at crash_child.cpp:[0-9]"
expect "crash_child.exe\`_*main[ (]"
expect "ntdll.dll"
exit $failed
