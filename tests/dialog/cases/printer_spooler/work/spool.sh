#!/bin/sh
# A stand-in print spooler: keeps what it is sent.
cat > "$1"
