#!/bin/sh
# Starts DOV by its full path: the app finds its installed kicks ("DOV Presets") beside itself.
here=$(dirname "$(readlink -f "$0")")
app_dir=$(cd "$here/../lib/dov" && pwd) || exit 1
exec "$app_dir/DOV" "$@"
