#!/bin/sh
# Starts DOV from its own folder, where it finds its installed kicks ("DOV Presets" beside it).
here=$(dirname "$(readlink -f "$0")")
app_dir=$(cd "$here/../lib/dov" && pwd) || exit 1
exec "$app_dir/DOV" "$@"
