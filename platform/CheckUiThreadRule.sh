#!/bin/sh
# The rule of the interface thread, checked over the sources outside platform/:
# workers reach the interface thread only through a window handle's Post, Send
# and PostCall or the call gate (RunOnUiThread), and periodic work there runs
# only on window timers (MessageWindow::SetTimer). Qt's own timers, queued
# invocations, queued connections and posted events run even inside a
# dispatching wait, which cannot hold them back, so they are used inside
# platform/ only. Prints file:line of every use and fails when there is one.
#
#   sh platform/CheckUiThreadRule.sh <top of the source tree>
set -u
top=${1:?usage: CheckUiThreadRule.sh <source folder>}
cd "$top" || exit 2

uses='QTimer|QBasicTimer|QChronoTimer|startTimer[[:space:]]*\(|invokeMethod|postEvent|QueuedConnection'

found=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.cc' \
            --exclude-dir=.git --exclude-dir='build*' "$uses" . |
        sed 's|^\./||' | grep -v '^platform/' |
        grep -vE "^[^:]+:[0-9]+:.*//.*($uses)" | grep -vE "^[^:]+:[0-9]+:[[:space:]]*(\*|/\*)" | sort -t: -k1,1 -k2,2n)

if [ -n "$found" ]; then
    echo "Qt timers, queued calls or posted events outside platform/ (use a window timer, PostCall, Post/Send or RunOnUiThread):"
    echo "$found"
    exit 1
fi
echo "no Qt timers, queued calls or posted events outside platform/"
