#!/bin/sh
# check_needed.sh PROGRAM FORBIDDEN [REQUIRED]
# Fails when ldd lists a library matching the extended regular expression FORBIDDEN, or (when
# given) none matching REQUIRED, which shows that ldd really read the program.
program=$1 forbidden=$2 required=$3
needed=$(ldd "$program") || { echo "ldd failed on $program"; exit 1; }
echo "$needed"
bad=$(echo "$needed" | grep -E "$forbidden")
if [ -n "$bad" ]; then
    echo "FAIL: $program links what it must not:"
    echo "$bad"
    exit 1
fi
if [ -n "$required" ] && ! echo "$needed" | grep -Eq "$required"; then
    echo "FAIL: $program does not link $required"
    exit 1
fi
exit 0
