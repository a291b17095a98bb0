#!/usr/bin/env bash
# DOV's LV2 in a real LV2 host: Ardour 7 run headless (its Lua session tool on the Dummy backend,
# so no sound card and no display). Run by hand; not part of CI (the ardour package is large).
#
#   tools/ardour-lv2-check.sh [path/to/DOV.lv2]   # default: the build's LV2 bundle
#
# Process one makes a new session with a MIDI track, instantiates DOV by its URI, changes its
# kick and values (an LV2 preset through Ardour, then three of the six through Ardour's own
# controls), plays notes into the armed track through a MIDI port, renders the session to a WAV
# and saves it. Process two reopens the session, renders it again and has Ardour ask DOV for its
# state. It passes when the render is not silent, the second render equals the first, and the
# kick and six values DOV reports after the reopen are the ones set.
#
# DOV_BUILD_DIR picks the build tree (default build). While a build is still making the bundle it
# waits for it, polling every 2 minutes up to WAIT_MINUTES (default 45). Ardour itself crashing is
# retried up to ARDOUR_ATTEMPTS times (default 5; see run_ardour). KEEP_TMP=1 keeps the temp
# folder (session, renders, logs).
set -euo pipefail
explicit="${1:+$(realpath -m -- "$1")}"
cd "$(dirname "$0")/.."

URI="https://quorvane.example/plugins/dov"
build_dir="${DOV_BUILD_DIR:-build}"
bundle="${explicit:-$build_dir/DOV_artefacts/Release/LV2/DOV.lv2}"
wait_minutes="${WAIT_MINUTES:-45}"

# What the preset sets, then what Ardour's controls change; the rest must survive as the preset left it.
preset_values="transientAmount=0.35 punchAmount=0.6 lengthAmount=0.7 toneAmount=-0.25 tuneSemitones=3 outputGainDb=-6"
control_values="punchAmount=0.45 tuneSemitones=-5 outputGainDb=-3"
# beat:note:velocity, on the beat so that two renders can be compared sample for sample
notes="1:36:110 3:36:80 5:38:127 7:33:100"
render_seconds=5
min_peak_db=-30

fail() { echo "FAIL: $*"; exit 1; }

# --- Ardour ---------------------------------------------------------------------------------------
if [ ! -x /usr/lib/ardour7/luasession ]; then
  echo "ardour 7 is not installed; installing it (apt-get install ardour)"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends ardour >/dev/null
fi
[ -x /usr/bin/ardour7-lua ] || fail "no /usr/bin/ardour7-lua after installing ardour"
echo "ok: $(dpkg-query -W -f='${Package} ${Version}' ardour 2>/dev/null || echo ardour7), headless through ardour7-lua"

# --- the bundle -----------------------------------------------------------------------------------
bundle_ready()
{
  local so
  so="$(find "$bundle" -maxdepth 1 -name '*.so' 2>/dev/null | head -n 1)"
  [ -n "$so" ] && [ -f "$bundle/manifest.ttl" ] && [ -f "$bundle/dsp.ttl" ] || return 1
  # The build writes the .ttl files after linking; a library newer than them is being rebuilt.
  [ -n "${1:-}" ] || ! [ "$so" -nt "$bundle/dsp.ttl" ]
}
waited=0
until bundle_ready "$explicit"; do
  [ "$waited" -lt "$wait_minutes" ] || fail "no complete LV2 bundle at $bundle after $wait_minutes minutes"
  echo "waiting for the LV2 bundle at $bundle (build in progress?), $waited of $wait_minutes minutes"
  sleep 120
  waited=$((waited + 2))
done
bundle="$(cd "$bundle" && pwd)"

tmp="$(mktemp -d /tmp/dov-ardour.XXXXXX)"
cleanup() { if [ -n "${KEEP_TMP:-}" ]; then echo "kept $tmp"; else rm -rf "$tmp"; fi; }
trap cleanup EXIT

# A copy, so that a rebuild during the run can't change it; alone on the LV2 path beside the
# system's plug-ins, so that no installed DOV answers to the URI instead.
mkdir -p "$tmp/lv2" "$tmp/home/.config/ardour7/export" "$tmp/render"
cp -rL "$bundle" "$tmp/lv2/DOV.lv2"
kicks="$tmp/lv2/DOV.lv2/DOV Presets"
if ! compgen -G "$kicks/*.wav" >/dev/null; then
  compgen -G "$build_dir/DOV Presets/*.wav" >/dev/null || fail "no installed kicks in $bundle or in $build_dir/DOV Presets"
  echo "the bundle holds no kicks; copying them from $build_dir/DOV Presets"
  mkdir -p "$kicks"
  cp "$build_dir/DOV Presets/"*.wav "$kicks/"
fi
lv2_path="$tmp/lv2"
if grep -qs "$URI" /usr/lib/lv2/*/manifest.ttl; then
  echo "note: /usr/lib/lv2 holds another DOV; leaving it off the LV2 path"
else
  lv2_path="$lv2_path:/usr/lib/lv2"
fi

mapfile -t kick_files < <(cd "$kicks" && ls -1 -- *.wav | LC_ALL=C sort)
# DOV starts on the first installed kick; the last one shows a restored choice.
kick="$kicks/${kick_files[-1]}"
[ "${#kick_files[@]}" -gt 1 ] || echo "note: only one installed kick; the kick check shows little"
echo "ok: testing $bundle (copied to $tmp/lv2/DOV.lv2, ${#kick_files[@]} kicks inside)"

# --- helpers --------------------------------------------------------------------------------------
cat > "$tmp/check.py" <<'PY'
# JUCE's state text, LV2 preset files, and WAV levels, for the shell script beside it.
import math, os, re, struct, sys, array
import xml.etree.ElementTree as ET

TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
XML_MAGIC = 0x21324356
NAMES = [("transientAmount", "TRANSIENT"), ("punchAmount", "PUNCH"), ("lengthAmount", "LENGTH"),
         ("toneAmount", "TONE"), ("tuneSemitones", "TUNE"), ("outputGainDb", "OUTPUT")]

def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)

def values(text):
    return {k: float(v) for k, v in (item.split("=") for item in text.split())}

# JUCE's MemoryBlock text: "<size>.<6-bit groups, least significant bits first>"
def encode(data):
    bits = int.from_bytes(data, "little")
    return "%d.%s" % (len(data), "".join(TABLE[(bits >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)))

def decode(text):
    size, _, body = text.partition(".")
    bits = 0
    for i, c in enumerate(body):
        bits |= TABLE.index(c) << (6 * i)
    return (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")

def dov_xml(ttl_path, uri):
    # the state DOV gave the host: one string, its XML state wrapped the way JUCE stores binary XML
    text = open(ttl_path).read()
    m = re.search(re.escape(uri + ":StateString") + r'>\s*"{1,3}([0-9]+\.[^"]*)"', text)
    if not m:
        fail("no DOV state string in " + ttl_path)
    blob = decode(m.group(1))
    magic, length = struct.unpack_from("<II", blob)
    if magic != XML_MAGIC:
        fail("DOV's state in %s is not JUCE's XML state" % ttl_path)
    return ET.fromstring(blob[8:8 + length].decode())

def write_preset(bundle, uri, preset_uri, label, kick, preset_values):
    params = "".join('<PARAM id="%s" value="%s"/>' % (k, v) for k, v in values(preset_values).items())
    xml = '<PARAMETERS samplePath="%s" lengthCurve="3">%s</PARAMETERS>' % (
        kick.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;"), params)
    body = xml.encode() + b"\0"
    blob = struct.pack("<II", XML_MAGIC, len(body) - 1) + body
    head = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
            "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
    os.makedirs(bundle, exist_ok=True)
    with open(os.path.join(bundle, "manifest.ttl"), "w") as f:
        f.write(head + "<%s> a pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:seeAlso <preset.ttl> .\n" % (preset_uri, uri))
    with open(os.path.join(bundle, "preset.ttl"), "w") as f:
        f.write(head + '<%s> a pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:label "%s" ;\n'
                '\tstate:state [ <%s:StateString> "%s" ] .\n' % (preset_uri, uri, label, uri, encode(blob)))

def session_state_file(session_file, uri):
    root = ET.parse(session_file).getroot()
    for proc in root.iter("Processor"):
        if proc.get("unique-id") == uri:
            lv2 = proc.find("lv2")
            if lv2 is None or not lv2.get("state-dir"):
                fail("DOV in %s has no saved LV2 state" % session_file)
            path = os.path.join(os.path.dirname(session_file), "plugins", proc.get("id"), lv2.get("state-dir"), "state.ttl")
            if not os.path.isfile(path):
                fail("the session names DOV's state file %s, which is missing" % path)
            return path
    fail("no processor with URI %s in %s" % (uri, session_file))

def check_state(where, ttl, uri, kick, expected_text):
    xml = dov_xml(ttl, uri)
    got_kick = xml.get("samplePath", "")
    got = {p.get("id"): float(p.get("value")) for p in xml.iter("PARAM")}
    expected = values(expected_text)
    shown = ", ".join("%s %g" % (name, got.get(pid, float("nan"))) for pid, name in NAMES)
    kick_name = os.path.splitext(os.path.basename(got_kick))[0]
    if got_kick != kick:
        fail('%s: kick "%s", not "%s"' % (where, got_kick, kick))
    wrong = [name for pid, name in NAMES if pid not in got or abs(got[pid] - expected[pid]) > 1e-4]
    if wrong:
        fail("%s: %s not as set (%s); DOV holds %s" % (where, ", ".join(wrong), expected_text, shown))
    print('ok: %s: kick "%s", %s  [%s]' % (where, kick_name, shown, os.path.relpath(ttl, os.environ.get("TMPROOT", "/"))))

def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        fail(path + " is not a WAV file")
    pos, fmt, frames = 12, None, b""
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate = struct.unpack_from("<HHI", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            frames = body
        pos += 8 + size + (size & 1)
    if fmt is None:
        fail(path + " has no format chunk")
    tag, channels, rate, bits = fmt
    if (tag, bits) != (3, 32):
        fail("%s: not the 32-bit float WAV the export asks for: %r" % (path, fmt))
    return rate, channels, array.array("f", frames)

def db(x):
    return 20 * math.log10(x) if x > 0 else float("-inf")

def peak(path, min_db):
    rate, channels, s = read_wav(path)
    p = max((abs(x) for x in s), default=0.0)
    seconds = len(s) / channels / rate
    if db(p) <= min_db:
        fail("%s is silent or too quiet: peak %.1f dBFS (needs above %g)" % (path, db(p), min_db))
    print("ok: %s: peak %.1f dBFS (above %g), %.2f s, %d channels, %d Hz" % (os.path.basename(path), db(p), min_db, seconds, channels, rate))

def onset(samples, channels):
    return next((i // channels for i, x in enumerate(samples) if abs(x) > 1e-3), None)

def same(a, b):
    # Ardour may start an export a few samples off from one run to the next: the renders are
    # lined up on the first kick, then must match sample for sample.
    ra, ca, sa = read_wav(a)
    rb, cb, sb = read_wav(b)
    if (ra, ca) != (rb, cb):
        fail("%s and %s differ in rate or channels" % (a, b))
    oa, ob = onset(sa, ca), onset(sb, cb)
    if oa is None or ob is None:
        fail("no kick to line the renders up on")
    shift = ob - oa
    if abs(shift) > 1024:
        fail("the first kick is %d samples apart in the two renders" % shift)
    start, end = max(0, -shift), min(len(sa) // ca, len(sb) // cb - shift)
    if end - start < ra:
        fail("less than a second of the renders overlaps")
    diff = max(abs(sa[i * ca + c] - sb[(i + shift) * ca + c]) for i in range(start, end) for c in range(ca))
    if diff > 1e-5:
        fail("the render after the reopen differs from the first: up to %.1f dBFS apart" % db(diff))
    print("ok: %s equals %s over %.2f s (%s; export start %s)" % (
        os.path.basename(b), os.path.basename(a), (end - start) / ra,
        "bit for bit" if diff == 0 else "largest difference %.1e" % diff,
        "the same" if shift == 0 else "%+d samples off" % shift))

cmd, args = sys.argv[1], sys.argv[2:]
if cmd == "preset":
    write_preset(*args)
elif cmd == "session-state":
    check_state(args[0], session_state_file(args[1], args[2]), *args[2:])
elif cmd == "state":
    check_state(*args)
elif cmd == "peak":
    peak(args[0], float(args[1]))
elif cmd == "same":
    same(*args)
PY

# What both processes start with: the helpers, Ardour's engine on the Dummy backend, the export.
cat > "$tmp/common.lua" <<'LUA'
local env = os.getenv
local URI, RATE = env("DOV_URI"), 48000
local function fail(msg) print("FAIL: " .. msg); os.exit(1) end
local function ok(msg) print("ok: " .. msg) end

local be = AudioEngine:set_backend("None (Dummy)", "", "")
if not be or be:isnil() then fail("Ardour's Dummy backend is not available") end
be:set_device_name("Silence"); be:set_sample_rate(RATE); be:set_buffer_size(256)
if AudioEngine:start(false) ~= 0 then fail("the engine did not start on the Dummy backend") end

-- The session from its start, RENDER_SECONDS long, through our own export preset (no dither).
local function export_session(what)
  local ex = Session:simple_export()
  ex:set_name(env("RENDER_NAME"))
  ex:set_folder(env("RENDER_DIR"))
  ex:set_range(0, math.floor(tonumber(env("RENDER_SECONDS")) * RATE))
  if not ex:set_preset(env("EXPORT_PRESET")) then fail("Ardour did not take the export preset") end
  if not ex:check_outputs() then fail("the export has no outputs") end
  if not ex:run_export() then fail("the export failed") end
  ok("exported " .. what .. " to " .. env("RENDER_NAME") .. ".wav")
end
LUA

{ cat "$tmp/common.lua"; cat <<'LUA'; } > "$tmp/one.lua"
-- process one: new session, DOV by URI on a MIDI track, its state changed, notes, render, save
ok("process one: engine running on Ardour's " .. AudioEngine:current_backend_name() .. " backend (no sound card)")

if not create_session(env("SESSION_DIR"), env("SESSION_NAME"), RATE) then fail("could not create the session") end
ok("new session " .. Session:path())

ARDOUR.LuaAPI.usleep(1000000)  -- let the new session settle (see run_ardour)

-- DOV goes in with the track, as Ardour's "add track with instrument" does: adding it to a
-- running track afterwards can deadlock Ardour 7.3 against its port auto-connect thread.
local info = ARDOUR.LuaAPI.new_plugin_info(URI, ARDOUR.PluginType.LV2)
if info:isnil() then fail("Ardour found no LV2 plug-in with URI " .. URI) end
local midi, audio = ARDOUR.DataType("midi"), ARDOUR.DataType("audio")
local tracks = Session:new_midi_track(ARDOUR.ChanCount(midi, 1), ARDOUR.ChanCount(audio, 2), true,
  info, nil, nil, 1, "Kick", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
if tracks:size() ~= 1 then fail("Ardour made no MIDI track") end
local track = tracks:front()
ARDOUR.LuaAPI.usleep(500000)
local proc = track:to_route():the_instrument()
if proc:isnil() then fail("the new track has no instrument") end
local plug = proc:to_insert():plugin(0)
if plug:unique_id() ~= URI then fail("the instrument made is " .. plug:unique_id()) end
ok(string.format("instantiated LV2 by URI %s: \"%s\" by %s, on MIDI track \"%s\"", plug:unique_id(), plug:name(), plug:maker(), track:name()))

-- Ardour restores a preset through DOV's LV2 state interface, as it does a saved session
local pset = plug:preset_by_label(env("DOV_PRESET"))
if not pset then fail("Ardour lists no DOV preset \"" .. env("DOV_PRESET") .. "\"") end
if not plug:load_preset(pset) then fail("Ardour could not load the preset into DOV") end
ok("Ardour loaded LV2 preset \"" .. plug:last_preset().label .. "\" into DOV (kick " .. env("DOV_KICK_NAME") .. ")")

-- DOV's six are LV2 parameters (patch:writable), not control ports: Ardour makes property controls
local ctl, names = {}, {}
local auto = proc:to_automatable()
for p in auto:all_automatable_params():iter() do
  local c = auto:automation_control(p, false)
  local id = (not c:isnil()) and c:name():match("^property%-.*:(%w+)$")
  if id then ctl[id] = c; table.insert(names, id) end
end
if #names ~= 6 then fail("Ardour shows " .. #names .. " of DOV's six parameters: " .. table.concat(names, " ")) end
ok("Ardour shows DOV's six parameters as controls: " .. table.concat(names, " "))
for id, v in env("DOV_SET"):gmatch("(%w+)=(%S+)") do
  if not ctl[id] then fail("no control for " .. id) end
  ctl[id]:set_value(tonumber(v), PBD.GroupControlDisposition.NoGroup)
  ok(string.format("set %s = %s through Ardour's control", id, v))
end
ARDOUR.LuaAPI.wait_for_process_callback(8, 2000)

-- notes come in as a player's would: through a MIDI port into the armed track
local kbd = AudioEngine:get_port_by_name("x-virtual-keyboard")
if kbd:isnil() then fail("no virtual keyboard port to play into the track") end
kbd = kbd:to_asyncmidiport()
if AudioEngine:connect(kbd:name(), track:input():nth(0):name()) ~= 0 then fail("could not connect the keyboard port to the track") end
local parser = ARDOUR.RawMidiParser()
local function send(...)
  for _, b in ipairs({...}) do
    if parser:process_byte(b) then kbd:write(parser:midi_buffer(), parser:buffer_size(), 0) end
  end
end
track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record()
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 4 do
  send(0x90, 36, 110); ARDOUR.LuaAPI.usleep(150000); send(0x80, 36, 0); ARDOUR.LuaAPI.usleep(850000)
end
ARDOUR.LuaAPI.usleep(300000)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 100 do
  if Session:transport_stopped() then break end
  ARDOUR.LuaAPI.usleep(100000)
end
Session:disable_record(false, false)
track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
local playlist = track:to_track():playlist()
for _ = 1, 50 do
  if playlist:n_regions() > 0 then break end
  ARDOUR.LuaAPI.usleep(100000)
end
if playlist:n_regions() ~= 1 then fail("recording made " .. playlist:n_regions() .. " MIDI regions, not one") end
local region
for r in playlist:region_list():iter() do region = r:to_midiregion() end
local model = region:model()
local played = ARDOUR.LuaAPI.note_list(model):size()
ARDOUR.LuaAPI.usleep(500000)

-- the played timing jitters; notes on the beat give a render that can be compared
local cmd = model:new_note_diff_command("DOV check notes")
for note in ARDOUR.LuaAPI.note_list(model):iter() do cmd:remove(note) end
local wanted = 0
for beat, key, vel in env("DOV_NOTES"):gmatch("(%d+):(%d+):(%d+)") do
  cmd:add(ARDOUR.LuaAPI.new_noteptr(1, Temporal.Beats(tonumber(beat), 0), Temporal.Beats(0, 960), tonumber(key), tonumber(vel)))
  wanted = wanted + 1
end
model:apply_command(Session, cmd)
local notes = {}
for note in ARDOUR.LuaAPI.note_list(model):iter() do
  table.insert(notes, string.format("%d@%s", note:note(), note:time():str()))
end
if #notes ~= wanted then fail("the region holds " .. #notes .. " notes, not " .. wanted) end
local f = io.open(env("NOTES_FILE"), "w"); f:write(table.concat(notes, " ")); f:close()
ok(string.format("MIDI region \"%s\", %.2f s: %d notes played in through the port, set on the beat to %s",
  region:name(), region:length():samples() / RATE, played, table.concat(notes, " ")))
ARDOUR.LuaAPI.usleep(1000000)

export_session("the session (master bus)")

if Session:save_state("", false, false, false) ~= 0 then fail("could not save the session") end
ok("saved session " .. ARDOUR.LuaAPI.build_filename(Session:path(), Session:snap_name() .. ".ardour"))
close_session()
print("ok: process one done")
LUA

{ cat "$tmp/common.lua"; cat <<'LUA'; } > "$tmp/two.lua"
-- process two: reopen the saved session, find DOV, render again, have Ardour ask DOV for its state

if not load_session(env("SESSION_DIR"), env("SESSION_NAME")) then fail("could not reopen the session") end
ok("process two: reopened " .. ARDOUR.LuaAPI.build_filename(Session:path(), Session:snap_name() .. ".ardour"))
ARDOUR.LuaAPI.usleep(1000000)

local track = Session:route_by_name("Kick")
if track:isnil() then fail("the reopened session has no track \"Kick\"") end
local proc
for i = 0, 31 do
  local p = track:nth_plugin(i)
  if p:isnil() then break end
  if p:to_insert():plugin(0):unique_id() == URI then proc = p end
end
if not proc then fail("the reopened track has no plug-in with URI " .. URI) end
local plug = proc:to_insert():plugin(0)
ok(string.format("DOV is back on track \"%s\": \"%s\" by %s, URI %s, %s", track:name(), plug:name(), plug:maker(),
  plug:unique_id(), proc:active() and "active" or "INACTIVE"))
if not proc:active() then fail("DOV came back inactive") end

local notes = {}
for r in track:to_track():playlist():region_list():iter() do
  for note in ARDOUR.LuaAPI.note_list(r:to_midiregion():model()):iter() do
    table.insert(notes, string.format("%d@%s", note:note(), note:time():str()))
  end
end
local f = io.open(env("NOTES_FILE")); local saved = f:read("a"); f:close()
if table.concat(notes, " ") ~= saved then fail("the notes came back as " .. table.concat(notes, " ") .. ", not " .. saved) end
ok("the MIDI region came back: " .. saved)

ARDOUR.LuaAPI.usleep(1000000)
export_session("the reopened session")

-- Saving a preset has DOV write what it holds now into a new file; the session's own state
-- file would be kept as it was when nothing changed.
local pset = plug:save_preset(env("DUMP_PRESET"))
if not pset.valid or pset.uri == "" then fail("Ardour could not save DOV's state as a preset") end
ok("Ardour saved DOV's state after the reopen as LV2 preset " .. pset.uri)
local path = pset.uri:gsub("^file://", "")
f = io.open(env("DUMP_PATH_FILE"), "w"); f:write(path); f:close()
close_session()
print("ok: process two done")
LUA

# The stock WAV export is 16-bit with shaped (random) dither: two renders would differ.
cat > "$tmp/home/.config/ardour7/export/dov-check.format" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="DOV check (float WAV)" id="0d1c5a8e-4f31-4c5e-9a5b-2f0c7e6d3b11" analyse="0">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="SR_Session"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
XML
cat > "$tmp/home/.config/ardour7/export/dov-check.preset" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="7e0b6c42-93d5-4d8a-b1f4-6a2e9c3f5d20" name="DOV check">
  <ExportFormat id="0d1c5a8e-4f31-4c5e-9a5b-2f0c7e6d3b11"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
XML

python3 "$tmp/check.py" preset "$tmp/lv2/dov-check-preset.lv2" "$URI" "urn:dov-check:preset" "dov-check" "$kick" "$preset_values"
expected="$preset_values $control_values"  # later entries win

# --- the two Ardour processes ---------------------------------------------------------------------
session_dir="$tmp/session"
export TMPROOT="$tmp" DOV_URI="$URI" DOV_PRESET="dov-check" DOV_KICK_NAME="$(basename "$kick" .wav)" \
       DOV_SET="$control_values" DOV_NOTES="$notes" NOTES_FILE="$tmp/notes.txt" \
       SESSION_DIR="$session_dir" SESSION_NAME="dov-check" RENDER_DIR="$tmp/render" RENDER_SECONDS="$render_seconds" \
       EXPORT_PRESET="7e0b6c42-93d5-4d8a-b1f4-6a2e9c3f5d20" DUMP_PRESET="dov-check-reopened" DUMP_PATH_FILE="$tmp/dump.txt"

# Fresh home and config: nothing of the user's Ardour or DOV settings, nothing written to them.
# Ardour 7.3's headless session tool is flaky on its own: now and then it dies in its own code
# (a port registered twice as a track is made, heap corruption as an export ends, a hang), with
# its own ACE Reasonable Synth as much as with DOV. Such a death (a signal or the time limit,
# with no FAIL line) is retried; a failed check never is.
attempts="${ARDOUR_ATTEMPTS:-5}"
retries=0
run_ardour()
{
  local name="$1" script="$2" render="$3" try rc log
  log="$tmp/$name.log"
  for try in $(seq 1 "$attempts"); do
    rm -f "$tmp/render/$render.wav"
    [ "$name" = "process one" ] && rm -rf "$session_dir"
    [ "$name" = "process two" ] && rm -rf "$tmp/home/.lv2"
    rc=0
    RENDER_NAME="$render" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache" \
    XDG_DATA_HOME="$tmp/home/.local/share" LV2_PATH="$lv2_path" \
      timeout -k 10 180 stdbuf -oL ardour7-lua "$script" >"$log" 2>&1 || rc=$?
    if grep -qx "ok: $name done" "$log"; then
      grep -E '^(ok|FAIL):' "$log" | grep -vx "ok: $name done"
      return 0
    fi
    if grep -q '^FAIL:' "$log" || [ "$rc" -lt 124 ] || [ "$try" -eq "$attempts" ]; then
      grep -E '^(ok|FAIL):' "$log" || true
      echo "FAIL: $name stopped early (exit $rc, attempt $try of $attempts); the end of its log:"
      grep -vE 'new MIDI buffer of size|encoder is not available' "$log" | tail -n 25 | sed 's/^/    /'
      exit 1
    fi
    echo "note: $name died inside Ardour (exit $rc$( [ "$rc" -eq 124 ] && echo ", hung"), after \"$(grep -E '^ok:' "$log" | tail -n 1 | cut -c5-70)\": $(grep -vE '^ok:|new MIDI buffer|encoder is not|call.slot|^\[WARNING\]|^Butler' "$log" | tail -n 1 | cut -c1-90)); retrying, attempt $((try + 1)) of $attempts"
    retries=$((retries + 1))
  done
}

run_ardour "process one" "$tmp/one.lua" render1
python3 "$tmp/check.py" peak "$tmp/render/render1.wav" "$min_peak_db"
python3 "$tmp/check.py" session-state "saved session holds DOV's state" "$session_dir/dov-check.ardour" "$URI" "$kick" "$expected"

run_ardour "process two" "$tmp/two.lua" render2
python3 "$tmp/check.py" state "DOV after the reopen reports" "$(cat "$tmp/dump.txt")" "$URI" "$kick" "$expected"
python3 "$tmp/check.py" peak "$tmp/render/render2.wav" "$min_peak_db"
python3 "$tmp/check.py" same "$tmp/render/render1.wav" "$tmp/render/render2.wav"

echo "ok: DOV's LV2 passed in Ardour $(dpkg-query -W -f='${Version}' ardour 2>/dev/null || echo 7), headless$( [ "$retries" -gt 0 ] && echo " (Ardour died in its own code $retries time(s) and was rerun)")"
