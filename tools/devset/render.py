#!/usr/bin/env python3
"""Renders the bass drums (GM notes 35 and 36) of every drum kit of a General MIDI soundfont at
several velocities, one WAV per hit: OUT/<kit>/n<note>_v<velocity>.wav.

All hits of a soundfont go into one MIDI file rendered once (loading a soundfont costs more than
rendering it), then the result is cut at the known onsets."""
import array, os, re, struct, subprocess, sys, tempfile, wave

NOTES = (35, 36)
VELOCITIES = (40, 70, 100, 127)
SPACING_S = 3.0   # between hits: every kick has died away by then
LONGEST_S = 2.0   # what is kept of a hit at most
RATE = 44100


def drum_kits(path):
    """(preset, name) of the bank 128 presets, from the soundfont's phdr chunk."""
    with open(path, 'rb') as f:
        data = f.read()
    at = data.find(b'phdr')
    if at < 0:
        return []
    size = struct.unpack_from('<I', data, at + 4)[0]
    kits = []
    for off in range(at + 8, at + 8 + size - 38, 38):  # the last record is the terminal one
        name, preset, bank = struct.unpack_from('<20sHH', data, off)
        if bank == 128:
            kits.append((preset, name.split(b'\0')[0].decode('latin-1').strip()))
    return sorted(set(kits))


def var_len(n):
    out = [n & 0x7f]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7f) | 0x80)
        n >>= 7
    return bytes(out)


def midi_file(hits):
    """Format 0, 480 ticks a beat at 120 bpm: 960 ticks a second."""
    tps = 960
    events, now = bytearray(), 0
    for i, (preset, note, vel) in enumerate(hits):
        start = int(i * SPACING_S * tps)
        events += var_len(start - now) + bytes([0xC9, preset])
        events += var_len(0) + bytes([0x99, note, vel])
        events += var_len(int(1.0 * tps)) + bytes([0x89, note, 0])
        now = start + int(1.0 * tps)
    events += var_len(int(2 * tps)) + b'\xff\x2f\x00'
    return (b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480) +
            b'MTrk' + struct.pack('>I', len(events)) + bytes(events))


def main(soundfont, out):
    kits = drum_kits(soundfont)
    hits = [(p, n, v) for p, _ in kits for n in NOTES for v in VELOCITIES]
    with tempfile.TemporaryDirectory() as tmp:
        mid, rendered = os.path.join(tmp, 'kits.mid'), os.path.join(tmp, 'kits.wav')
        with open(mid, 'wb') as f:
            f.write(midi_file(hits))
        subprocess.run(['fluidsynth', '-ni', '-q', '-R', '0', '-C', '0', '-g', '0.6', '-r', str(RATE),
                        '-F', rendered, soundfont, mid], check=True, stdout=subprocess.DEVNULL)
        with wave.open(rendered) as w:
            channels, frames = w.getnchannels(), w.readframes(w.getnframes())
    samples = array.array('h', frames)
    names = dict(kits)
    written = 0
    for i, (preset, note, vel) in enumerate(hits):
        start = int(i * SPACING_S * RATE) * channels
        hit = samples[start:start + int(LONGEST_S * RATE) * channels]
        last = max((j for j, s in enumerate(hit) if abs(s) > 10), default=-1)  # about -70 dBFS
        if last < 0:
            continue  # this kit has no sound on this note
        hit = hit[:(last // channels + 1) * channels]
        kit = re.sub(r'[^A-Za-z0-9]+', '_', f'{preset:03d}_{names[preset]}').strip('_')
        os.makedirs(os.path.join(out, kit), exist_ok=True)
        with wave.open(os.path.join(out, kit, f'n{note}_v{vel:03d}.wav'), 'wb') as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(hit.tobytes())
        written += 1
    print(f'{os.path.basename(soundfont)}: {len(kits)} kits, {written} hits')


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
