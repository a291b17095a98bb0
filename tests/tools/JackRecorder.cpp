// Records what the standalone app plays into JACK and compares it with the processor's own
// render of the same kick:
//   dov_jack_recorder <installed kicks folder> <seconds to wait for the kick>
// Waits for the app's ports "DOV:out_1" and "DOV:out_2", connects them to its own inputs, prints
// "ready", records until a kick has sounded and gone quiet (or the time is up), then renders one
// note of the app's first kick (the first in the folder) through DovAudioProcessor at the
// server's rate and prints the figures.
// Exits 0 when the recording is the kick: same shape (correlation) and level.
#include "engine/PluginProcessor.h"
#include "library/KickLibrary.h"

#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
struct Recorder
{
    jack_port_t* in[2] {};
    std::vector<float> samples[2];
    std::atomic<size_t> written { 0 };

    static int process (jack_nframes_t n, void* arg)
    {
        auto& r = *static_cast<Recorder*> (arg);
        const size_t at = r.written.load (std::memory_order_relaxed);
        const size_t room = r.samples[0].size() - at;
        const size_t count = std::min<size_t> (n, room);
        for (int c = 0; c < 2; ++c)
        {
            const auto* src = static_cast<const float*> (jack_port_get_buffer (r.in[c], n));
            std::copy (src, src + count, r.samples[c].begin() + (std::ptrdiff_t) at);
        }
        r.written.store (at + count, std::memory_order_release);
        return 0;
    }
};

/** First frame above -80 dBFS in either channel, or -1. */
int onset (const float* const* ch, int frames)
{
    for (int i = 0; i < frames; ++i)
        if (std::abs (ch[0][i]) > 1.0e-4f || std::abs (ch[1][i]) > 1.0e-4f)
            return i;
    return -1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: dov_jack_recorder <installed kicks folder> <seconds>\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const auto installed = ozm::library::scanInstalledKicks (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (installed.isEmpty())
    {
        std::cerr << "no installed kicks in " << argv[1] << "\n";
        return 2;
    }
    const auto kick = installed.getFirst();
    const double waitSeconds = std::atof (argv[2]);

    jack_status_t status {};
    auto* client = jack_client_open ("dov_recorder", JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::cerr << "no JACK server (status " << (int) status << ")\n";
        return 1;
    }

    const double rate = jack_get_sample_rate (client);
    Recorder rec;
    for (auto& s : rec.samples)
        s.assign ((size_t) (rate * (waitSeconds + 1.0)), 0.0f);
    rec.in[0] = jack_port_register (client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    rec.in[1] = jack_port_register (client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (client, Recorder::process, &rec);

    // The app's outputs, once it has opened the device.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (jack_port_by_name (client, "DOV:out_1") == nullptr || jack_port_by_name (client, "DOV:out_2") == nullptr)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
        {
            std::cerr << "the app registered no DOV:out_1 and DOV:out_2\n";
            jack_client_close (client);
            return 1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    if (jack_activate (client) != 0 || jack_connect (client, "DOV:out_1", "dov_recorder:in_1") != 0
        || jack_connect (client, "DOV:out_2", "dov_recorder:in_2") != 0)
    {
        std::cerr << "could not connect to DOV's outputs\n";
        jack_client_close (client);
        return 1;
    }
    std::cout << "ready" << std::endl;

    // Until the kick has sounded and then 300 ms of silence followed, or the time is up.
    const auto stopAt = juce::Time::getMillisecondCounter() + (juce::uint32) (waitSeconds * 1000.0);
    while (juce::Time::getMillisecondCounter() < stopAt)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        const int n = (int) rec.written.load (std::memory_order_acquire);
        const float* ch[2] = { rec.samples[0].data(), rec.samples[1].data() };
        const int start = onset (ch, n);
        const int quiet = (int) (0.3 * rate);
        if (start >= 0 && n - start > quiet)
        {
            bool silentTail = true;
            for (int i = n - quiet; i < n && silentTail; ++i)
                silentTail = std::abs (ch[0][i]) < 1.0e-5f;
            if (silentTail)
                break;
        }
    }
    jack_deactivate (client);
    jack_client_close (client);

    // The processor's own render of one note of the kick, as the app plays a click on the circle.
    DovAudioProcessor proc;
    if (! proc.loadSample (kick))
    {
        std::cerr << "cannot load " << kick.getFullPathName() << "\n";
        return 1;
    }
    proc.prepareToPlay (rate, 512);
    const int length = (int) std::ceil (proc.kickSound.buffer.getNumSamples() * rate / proc.kickSound.sampleRate) + 512;
    juce::AudioBuffer<float> ref (2, length);
    ref.clear();
    for (int startFrame = 0; startFrame < length; startFrame += 512)
    {
        juce::AudioBuffer<float> block (ref.getArrayOfWritePointers(), 2, startFrame, std::min (512, length - startFrame));
        juce::MidiBuffer midi;
        if (startFrame == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        proc.processBlock (block, midi);
    }

    const int recorded = (int) rec.written.load();
    const float* got[2] = { rec.samples[0].data(), rec.samples[1].data() };
    const int gotStart = onset (got, recorded);
    const int refStart = onset (ref.getArrayOfReadPointers(), length);
    if (gotStart < 0 || refStart < 0)
    {
        std::cerr << "no kick was recorded (" << recorded << " frames)\n";
        return 1;
    }

    const int n = std::min (recorded - gotStart, length - refStart);
    double cross = 0.0, energyGot = 0.0, energyRef = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            const double a = got[c][gotStart + i], b = ref.getSample (c, refStart + i);
            cross += a * b;
            energyGot += a * a;
            energyRef += b * b;
        }
    const double correlation = cross / std::sqrt (std::max (energyGot * energyRef, 1.0e-30));
    const double levelDb = 10.0 * std::log10 (std::max (energyGot, 1.0e-30) / std::max (energyRef, 1.0e-30));
    std::cout << "recorded " << n << " frames at " << rate << " Hz: correlation " << correlation
              << ", level " << levelDb << " dB against the processor's render" << std::endl;
    return correlation > 0.999 && std::abs (levelDb) < 0.1 ? 0 : 1;
}
