#!/usr/bin/env bash
# Runs a system test once more when its first run fails, for a test whose
# scene now and then meets a known fault that is not yet mended (named where
# the test is added): one occurrence does not fail the suite, two in a row
# do. A skip (77) is passed on at once.
#
#   twice.sh COMMAND [ARGS...]
"$@" && exit 0
rc=$?
[ "$rc" = 77 ] && exit 77
echo "twice.sh: the first run ended with status $rc; running it once more"
"$@"
