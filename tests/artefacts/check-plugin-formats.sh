#!/usr/bin/env bash
# Each wrapper carries its own format only: the VST3 module exports the VST3 factory and holds
# no standalone application; the standalone app holds the application and no VST3 code.
# The LV2 module exports the LV2 descriptor and holds neither of the others.
# Usage: check-plugin-formats.sh <DOV.so inside the bundle> <standalone executable> <LV2 module>
set -euo pipefail
vst3="$1"
app="$2"
lv2="$3"

symbols() { nm -C "$1" 2>/dev/null || true; nm -C -D "$1" 2>/dev/null || true; }
standalone_marks='StandalonePluginHolder|StandaloneFilterWindow|juce_CreateApplication'
vst3_marks='GetPluginFactory|JuceVST3Component|JuceVST3EditController'

failed=0
check() { # description, file, pattern, expected count rule (present|absent)
  local count
  count=$(symbols "$2" | grep -cE "$3" || true)
  if { [ "$4" = present ] && [ "$count" -eq 0 ]; } || { [ "$4" = absent ] && [ "$count" -ne 0 ]; }; then
    echo "FAIL: $1 ($count matching symbols in $2)"
    failed=1
  else
    echo "ok: $1"
  fi
}

exports() { # description, file, symbol
  if grep -qE " T $3\$" <<<"$(nm -D --defined-only "$2")"; then
    echo "ok: $1 exports $3"
  else
    echo "FAIL: $2 does not export $3"; failed=1
  fi
}

exports "the VST3 module" "$vst3" GetPluginFactory
check "the VST3 module holds no standalone application" "$vst3" "$standalone_marks" absent
check "the VST3 module defines no main" "$vst3" ' [Tt] main$' absent
check "the standalone app holds the standalone application" "$app" "$standalone_marks" present
check "the standalone app holds no VST3 code" "$app" "$vst3_marks" absent
exports "the LV2 module" "$lv2" lv2_descriptor
check "the LV2 module holds no standalone application" "$lv2" "$standalone_marks" absent
check "the LV2 module holds no VST3 code" "$lv2" "$vst3_marks" absent
check "the VST3 module holds no LV2 code" "$vst3" 'lv2_descriptor|JuceLv2' absent
exit $failed
