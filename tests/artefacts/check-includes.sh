#!/usr/bin/env bash
# The engine, library, keys and update code build without the window: they include nothing from
# editor/ or theme/, apart from createEditor's one include of the editor's header.
# Usage: check-includes.sh <source folder>
set -euo pipefail
cd "$1"

allowed='^engine/PluginProcessor\.cpp:[0-9]+:#include "editor/PluginEditor\.h"$'
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](\.\./)*(editor|theme)/' engine library keys update \
        | grep -vE "$allowed" || true)

if [ -n "$found" ]; then
  echo "FAIL: GUI code included outside the window's folders:"
  echo "$found"
  exit 1
fi
echo "ok: engine, library, keys and update include nothing from editor/ or theme/ but the editor's header in createEditor"
