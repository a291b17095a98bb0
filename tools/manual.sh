#!/usr/bin/env bash
# Builds the DOV User Manual as a PDF from the Markdown chapters in docs/manual:
# pandoc turns them into one HTML page (docs/manual/template.html and manual.css: A4, a title
# page, the contents with page numbers, page numbers in the footer) and WeasyPrint prints that
# page to PDF, embedding the fonts it uses.
#
#   tools/manual.sh OUT.pdf [screenshots folder]
#
# Images come from docs/manual/images (screenshots kept with the sources, so every build gives the
# same manual) and docs/ (factory-kicks.png). With a screenshots folder (tools/screenshots.sh
# makes build/screenshots), the images the chapters name are first refreshed from it.
# Debian packages: pandoc weasyprint fonts-dejavu-core (and poppler-utils for the font check).
# The same sources and screenshots give the same PDF, byte for byte: it carries no dates, the
# images go in as data, and SOURCE_DATE_EPOCH (default: the last commit of docs/manual) sets the
# time stamp that fontTools writes into each embedded font subset.
set -euo pipefail

usage() { echo "usage: tools/manual.sh OUT.pdf [screenshots folder]" >&2; exit 2; }
fail() { echo "manual: $*" >&2; exit 1; }

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then usage; fi

# Paths given by the caller are relative to the caller's folder.
out="$(realpath -m -- "$1")"
shots="${2:-}"
[ -n "$shots" ] && shots="$(realpath -m -- "$shots")"
cd "$(dirname "$0")/.."

case "$out" in *.pdf) ;; *) fail "the output must be a .pdf file: $out" ;; esac
[ -d "$(dirname "$out")" ] || fail "the output folder $(dirname "$out") does not exist"

for tool in pandoc weasyprint fc-list; do
  command -v "$tool" >/dev/null || fail "$tool is missing (sudo apt-get install pandoc weasyprint fontconfig)"
done
for family in "DejaVu Sans" "DejaVu Sans Mono"; do
  fc-list ":family=$family" family | grep -q . \
    || fail "the font \"$family\" is missing (sudo apt-get install fonts-dejavu-core)"
done

src=docs/manual
chapters=("$src"/[0-9][0-9]-*.md)
[ -e "${chapters[0]}" ] || fail "no chapters found in $src"
for f in template.html manual.css metadata.yaml; do
  [ -f "$src/$f" ] || fail "$src/$f is missing"
done

version="$(sed -n 's/^project(DOV VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || fail "could not read the version from CMakeLists.txt"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct -- "$src" 2>/dev/null || true)"
  [ -n "$SOURCE_DATE_EPOCH" ] || SOURCE_DATE_EPOCH=0
fi
export SOURCE_DATE_EPOCH

stage="$(mktemp -d "${TMPDIR:-/tmp}/dov-manual.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/images"
cp "${chapters[@]}" "$src/template.html" "$src/manual.css" "$src/metadata.yaml" "$stage/"
cp tools/install/dov.svg "$stage/images/dov.svg"

# Every image the chapters name, from docs/manual/images or docs/.
missing=()
while read -r name; do
  [ -n "$name" ] || continue
  if [ -n "$shots" ] && [ -f "$shots/$name" ]; then
    mkdir -p "$src/images"
    cp "$shots/$name" "$src/images/$name"
  fi
  found=""
  for dir in "$src/images" docs; do
    if [ -f "$dir/$name" ]; then found="$dir/$name"; break; fi
  done
  if [ -n "$found" ]; then
    cp "$found" "$stage/images/$name"
  else
    missing+=("$name")
  fi
done < <(grep -ohE 'images/[A-Za-z0-9._-]+\.(png|jpg|svg)' "${chapters[@]}" | sed 's|^images/||' | sort -u)
if [ ${#missing[@]} -gt 0 ]; then
  echo "manual: missing images (looked in $src/images and docs):" >&2
  printf '  %s\n' "${missing[@]}" >&2
  fail "refresh them from new screenshots: tools/screenshots.sh && tools/manual.sh OUT.pdf build/screenshots"
fi

(
  cd "$stage"
  # --self-contained puts the images into the page as data: WeasyPrint names each image after its
  # address, and a file address would carry the random name of this temporary folder.
  pandoc --from markdown --to html5 --standalone \
    --template template.html --css manual.css --metadata-file metadata.yaml \
    --metadata version="$version" \
    --toc --toc-depth=2 --number-sections --self-contained \
    --output manual.html "${chapters[@]##*/}"
  # WeasyPrint reports a broken link, a missing image or a bad style rule on stderr and still
  # writes a PDF: any such report fails the build.
  weasyprint --presentational-hints manual.html manual.pdf 2> weasyprint.log || { cat weasyprint.log >&2; exit 1; }
  if grep -qE 'ERROR|WARNING' weasyprint.log; then
    cat weasyprint.log >&2
    echo "manual: weasyprint reported problems (above)" >&2
    exit 1
  fi
)
mv "$stage/manual.pdf" "$out"

# WeasyPrint embeds (subsets of) the fonts it uses; make sure every one is in the file.
if command -v pdffonts >/dev/null; then
  if pdffonts "$out" | awk 'NR > 2 && $(NF - 4) != "yes" { bad = 1 } END { exit !bad }'; then
    pdffonts "$out" >&2
    fail "a font is not embedded in $out"
  fi
fi

pages=""
command -v pdfinfo >/dev/null && pages="$(pdfinfo "$out" | awk '/^Pages:/ { print $2 }')"
echo "$out${pages:+ ($pages pages)}"
