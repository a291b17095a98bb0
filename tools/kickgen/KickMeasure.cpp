/*
 * Turns a rendered kick drum and its target note into numbers: tuning error, early pitch ratio,
 * harmonic content, brightness, decay time and loudness. The measure function at the end gathers
 * these figures, while DC offset, end level and the spectrogram comparison are separate entry
 * points. Most of them first average the channels to mono; loudness, DC offset and end level read
 * the channels separately. No state is kept between calls, so the figures can be taken in any
 * order. Measurements that cannot be made return a fallback value, and callers have to tell it
 * apart from a real result.
 */
#include "KickMeasure.h"

#include "keys/KeyDetector.h"

#include <juce_dsp/juce_dsp.h>

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <complex>
#include <cmath>
#include <memory>

namespace kickmeasure
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

std::vector<float> monoMix (const juce::AudioBuffer<float>& audio)
{
    // Averages the channels, so a stereo file with equal sides keeps its level, while content of
    // opposite polarity cancels. The divisor is at least 1, so a buffer without channels does not
    // divide by zero.
    const int n = audio.getNumSamples();
    std::vector<float> mono ((size_t) n, 0.0f);
    const float scale = 1.0f / (float) std::max (1, audio.getNumChannels());

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] += scale * audio.getSample (ch, i);

    return mono;
}

/** Forward and backward through the same biquad: no phase shift, so crossings stay put. */
void filterBothWays (std::vector<float>& x, const juce::IIRCoefficients& c)
{
    // Each pass filters and then reverses, so the second pass runs backward in time and its
    // reverse restores the order. The filter is created anew each time so that no state leaks from
    // one direction into the other. The attenuation in dB is twice that of a single pass.
    for (int pass = 0; pass < 2; ++pass)
    {
        juce::IIRFilter f;
        f.setCoefficients (c);
        f.processSamples (x.data(), (int) x.size());
        std::reverse (x.begin(), x.end());
    }
}

/** Zero crossings that start a half cycle reaching at least threshold, so that noise riding
    on a crossing cannot add crossings of its own. The first half cycle starts at the last zero
    before it, or at the start of the kick when it rises out of silence. */
std::vector<double> halfCycleStarts (const std::vector<float>& x, float threshold)
{
    std::vector<double> starts;
    int sign = 0;
    size_t lastSignChange = 0;

    for (size_t i = 1; i < x.size(); ++i)
    {
        // Remembers the newest sign change even while the signal is below the threshold, because
        // the half cycle is only confirmed later.
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f))
            lastSignChange = i;

        const int now = x[i] > threshold ? 1 : (x[i] < -threshold ? -1 : 0);

        // Staying in the same polarity adds nothing, however often the signal dips through zero in
        // between, so the accepted starts alternate in sign.
        if (now == 0 || now == sign)
            continue;

        // Zero means no sign change has been seen yet. Otherwise a straight line between the two
        // samples places the zero between them: 0.3 at index 9 and -0.1 at index 10 give 9 + 0.3 /
        // 0.4 = 9.75. The two samples differ in sign, so the divisor cannot be zero.
        if (lastSignChange == 0)
            starts.push_back (0.0);
        else
            starts.push_back ((double) lastSignChange - 1.0
                              + x[lastSignChange - 1] / (x[lastSignChange - 1] - x[lastSignChange]));

        sign = now;
    }

    return starts;
}

float peakOf (const std::vector<float>& x)
{
    float peak = 0.0f;

    for (auto v : x)
        peak = std::max (peak, std::abs (v));

    return peak;
}

/** Solves the square system a x = b in place (Gaussian elimination with pivoting). */
template <size_t N>
std::array<double, N> solve (std::array<std::array<double, N>, N> a, std::array<double, N> b)
{
    for (size_t col = 0; col < N; ++col)
    {
        // Takes the largest remaining entry in the column as pivot, which keeps the factors f at
        // or below 1 in size and limits rounding error.
        size_t pivot = col;

        for (size_t r = col + 1; r < N; ++r)
            if (std::abs (a[r][col]) > std::abs (a[pivot][col]))
                pivot = r;

        std::swap (a[col], a[pivot]);
        std::swap (b[col], b[pivot]);

        // A column without a usable pivot means the system has no unique solution; the result is
        // then all zeros.
        if (std::abs (a[col][col]) < 1.0e-300)
            return {};

        for (size_t r = col + 1; r < N; ++r)
        {
            const double f = a[r][col] / a[col][col];

            for (size_t k = col; k < N; ++k)
                a[r][k] -= f * a[col][k];

            b[r] -= f * b[col];
        }
    }

    std::array<double, N> x {};

    // Back substitution from the last row up, since each unknown needs those after it. The
    // decrement sits inside the condition because size_t cannot go below zero: the body sees N - 1
    // down to 0.
    for (size_t r = N; r-- > 0;)
    {
        double s = b[r];

        for (size_t k = r + 1; k < N; ++k)
            s -= a[r][k] * x[k];

        x[r] = s / a[r][r];
    }

    return x;
}

double toDb (double power)
{
    // The floor keeps the logarithm finite for silence, which reads as -300 dB.
    return 10.0 * std::log10 (std::max (power, 1.0e-30));
}
} // namespace

double noteHz (int midiNote)
{
    // Equal temperament from A4, note 69, at 440 Hz: note 33 is three octaves lower, so 440 / 8 =
    // 55 Hz.
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

double centsFrom (int midiNote, double hz)
{
    // A frequency of zero or less gives 0 cents, which looks like perfect tuning, so callers need
    // to check for a failed detection first.
    return hz > 0.0 ? 1200.0 * std::log2 (hz / noteHz (midiNote)) : 0.0;
}

Level measureLevel (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto channels = (unsigned int) audio.getNumChannels();
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
        ebur128_init (channels, (unsigned long) sampleRate, EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* s) { ebur128_destroy (&s); });

    // Holds the defaults of Level, which are returned as they are if the meter cannot be created
    // and are otherwise only ever raised.
    Level level;

    if (state == nullptr)
        return level;

    // A mono file is played on both sides, so it counts twice, as a stereo file's two sides do.
    if (channels == 1)
        ebur128_set_channel (state.get(), 0, EBUR128_DUAL_MONO);

    const int n = audio.getNumSamples();
    const int hop = (int) std::lround (sampleRate / 200.0); // momentary loudness every 5 ms
    std::vector<float> interleaved ((size_t) hop * channels);

    for (int start = 0; start < n; start += hop)
    {
        // The last block may be shorter than a hop; only count frames are filled and passed on, so
        // leftovers from the previous block are not measured.
        const int count = std::min (hop, n - start);

        for (int i = 0; i < count; ++i)
            for (unsigned int ch = 0; ch < channels; ++ch)
                interleaved[(size_t) i * channels + ch] = audio.getSample ((int) ch, start + i);

        ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) count);
        double m = 0.0;

        // Silence gives minus infinity, which the finite check keeps out of the maximum.
        if (ebur128_loudness_momentary (state.get(), &m) == EBUR128_SUCCESS && std::isfinite (m))
            level.maxMomentaryLufs = std::max (level.maxMomentaryLufs, m);
    }

    for (unsigned int ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0;

        // The library reports true peak as a linear value per channel; the loudest channel wins,
        // with a floor of -200 dB.
        if (ebur128_true_peak (state.get(), ch, &peak) == EBUR128_SUCCESS)
            level.truePeakDb = std::max (level.truePeakDb, 20.0 * std::log10 (std::max (peak, 1.0e-10)));
    }

    return level;
}

double fundamentalHz (const juce::AudioBuffer<float>& audio, double sampleRate, double expectedHz)
{
    auto x = monoMix (audio);
    filterBothWays (x, juce::IIRCoefficients::makeLowPass (sampleRate, 4.0 * expectedHz));

    // The fundamental's phase, by demodulation at the expected pitch through a Hann window two
    // periods long: its nulls fall on the offset the lopsided drive leaves and on the 2nd and
    // 3rd harmonics, so neither can pull the phase.
    const int window = (int) std::lround (2.0 * sampleRate / expectedHz);
    const int hop = std::max (1, (int) std::lround (sampleRate / 1000.0));
    const double w0 = twoPi * expectedHz / sampleRate;

    // Needs room for the window plus one hop. Zero stands for no result, and measure checks for
    // it.
    if ((int) x.size() < window + hop)
        return 0.0;

    std::vector<std::complex<double>> demodulated (x.size());
    std::vector<double> hann ((size_t) window);

    // Multiplying by a rotation at the expected pitch leaves a tone of exactly that pitch with
    // constant phase. The rotation counts from the start of the file, not of each window, so
    // phases of different windows can be compared directly.
    for (size_t i = 0; i < x.size(); ++i)
        demodulated[i] = (double) x[i] * std::polar (1.0, -w0 * (double) i);

    for (int i = 0; i < window; ++i)
        hann[(size_t) i] = 0.5 - 0.5 * std::cos (twoPi * (i + 0.5) / window);

    std::vector<double> times, amplitudes, phases;

    for (int start = 0; start + window <= (int) x.size(); start += hop)
    {
        std::complex<double> z;

        for (int i = 0; i < window; ++i)
            z += hann[(size_t) i] * demodulated[(size_t) (start + i)];

        // Each reading is dated to the middle of its window.
        times.push_back ((start + 0.5 * window) / sampleRate);
        amplitudes.push_back (std::abs (z));
        phases.push_back (std::arg (z));
    }

    // The steady part: the second half of the stretch from the loudest point until the
    // fundamental has fallen 20 dB, where the sweep is over and the body still strong.
    const auto loudest = (size_t) std::distance (amplitudes.begin(), std::max_element (amplitudes.begin(), amplitudes.end()));
    size_t end = loudest;

    // An amplitude factor of 0.1 is the 20 dB drop. The stretch ends at the first reading below
    // it, so a later rise is not included.
    while (end + 1 < amplitudes.size() && amplitudes[end + 1] >= 0.1 * amplitudes[loudest])
        ++end;

    const size_t from = (loudest + end) / 2;

    // Demands at least five readings, so the line is not fitted to a handful of points.
    if (end < from + 4)
        return 0.0;

    // Weighted straight line through the unwrapped phase: its slope is the offset from the
    // expected pitch.
    double sw = 0.0, st = 0.0, sp = 0.0, stt = 0.0, stp = 0.0, unwrapped = phases[from];

    for (size_t k = from; k <= end; ++k)
    {
        // Takes the shortest way round between neighbouring phases: from 3.1 to -3.1 counts as a
        // step of about +0.08, not -6.2. This holds while the phase moves less than half a turn
        // per hop.
        if (k > from)
            unwrapped += std::remainder (phases[k] - phases[k - 1], twoPi);

        // Weighting by squared amplitude lets the strong early readings count more than the fading
        // ones, whose phase is noisier.
        const double w = amplitudes[k] * amplitudes[k];
        sw += w;
        st += w * times[k];
        sp += w * unwrapped;
        stt += w * times[k] * times[k];
        stp += w * times[k] * unwrapped;
    }

    // The slope is in radians per second, so dividing by two pi gives hertz: 0.628 rad gained over
    // 0.1 s means 1 Hz above the expected pitch.
    const double slope = (sw * stp - st * sp) / (sw * stt - st * st);
    return expectedHz + slope / twoPi;
}

double pitchRatioAt2ms (const juce::AudioBuffer<float>& audio, double sampleRate, double fundamentalHz)
{
    auto x = monoMix (audio);
    const auto lowPass = juce::IIRCoefficients::makeLowPass (sampleRate, 1200.0);
    // Run twice for a steeper cut, so that the click at the start adds fewer crossings of its own.
    filterBothWays (x, lowPass);
    filterBothWays (x, lowPass);

    // The 2 ms point in samples, the same unit as the crossings: 96 at 48 kHz.
    const double at = 0.002 * sampleRate;
    const auto starts = halfCycleStarts (x, 0.2f * peakOf (x));

    // Each half cycle gives the pitch at its middle; 2 ms lies between two such middles.
    std::vector<double> middles, hz;

    for (size_t i = 1; i < starts.size(); ++i)
    {
        middles.push_back (0.5 * (starts[i - 1] + starts[i]));
        // The distance between two starts is half a period: 120 samples at 48 kHz give 48000 / 240
        // = 200 Hz.
        hz.push_back (sampleRate / (2.0 * (starts[i] - starts[i - 1])));
    }

    if (hz.empty())
        return 0.0;

    // Outside the measured middles the nearest pitch is held rather than extrapolated.
    if (at <= middles.front())
        return hz.front() / fundamentalHz;

    for (size_t i = 1; i < middles.size(); ++i)
        if (middles[i] >= at)
            return juce::jmap (at, middles[i - 1], middles[i], hz[i - 1], hz[i]) / fundamentalHz;

    return hz.back() / fundamentalHz;
}

double harmonicsDb (const juce::AudioBuffer<float>& audio, double sampleRate, double fundamentalHz)
{
    const auto x = monoMix (audio);
    const int from = (int) std::lround (0.060 * sampleRate);
    // The span from 60 to 120 ms is cut at the end of the file; if the kick is shorter than 60 ms,
    // the loop below does not run.
    const int to = std::min ((int) x.size(), (int) std::lround (0.120 * sampleRate));

    // Least squares on the first three harmonics and an offset: exact separation even though
    // 60 ms holds only two cycles of a low fundamental, which an FFT could not resolve.
    constexpr size_t terms = 7;
    std::array<std::array<double, terms>, terms> normal {};
    std::array<double, terms> rhs {};

    for (int i = from; i < to; ++i)
    {
        const double t = i / sampleRate;
        std::array<double, terms> basis { 1.0 };

        for (int h = 1; h <= 3; ++h)
        {
            // Slot 0 is the constant offset; harmonic h then takes slots 2h - 1 for sine and 2h
            // for cosine, the order in which power reads them back.
            basis[(size_t) (2 * h - 1)] = std::sin (twoPi * h * fundamentalHz * t);
            basis[(size_t) (2 * h)] = std::cos (twoPi * h * fundamentalHz * t);
        }

        for (size_t r = 0; r < terms; ++r)
        {
            rhs[r] += basis[r] * x[(size_t) i];

            for (size_t c = 0; c < terms; ++c)
                normal[r][c] += basis[r] * basis[c];
        }
    }

    // Too few samples for seven unknowns, so report no harmonics at all.
    if (to - from < 16)
        return -200.0;

    const auto a = solve (normal, rhs);
    // Sine and cosine squared and added give the squared amplitude whatever the phase: 0.3 and 0.4
    // give 0.25, an amplitude of 0.5.
    const auto power = [&a] (int h) { return a[(size_t) (2 * h - 1)] * a[(size_t) (2 * h - 1)] + a[(size_t) (2 * h)] * a[(size_t) (2 * h)]; };
    return toDb (power (2) + power (3)) - toDb (power (1));
}

double brightnessDb (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    auto x = monoMix (audio);
    // Cut to the first 10 ms before filtering, because the backward pass would otherwise carry
    // later sound into the attack.
    x.resize ((size_t) std::min ((int) x.size(), (int) std::lround (0.010 * sampleRate)));

    double total = 0.0;

    // Has to be summed before the high pass, which overwrites x. The result is the share of the
    // energy above about 2 kHz, in dB relative to the whole.
    for (auto v : x)
        total += (double) v * v;

    const auto highPass = juce::IIRCoefficients::makeHighPass (sampleRate, 2000.0);
    filterBothWays (x, highPass);

    double high = 0.0;

    for (auto v : x)
        high += (double) v * v;

    return toDb (high) - toDb (total);
}

double fall60Ms (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto x = monoMix (audio);
    size_t peakIndex = 0;

    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > std::abs (x[peakIndex]))
            peakIndex = i;

    // A thousandth of the peak is 60 dB down.
    const float floor = std::abs (x.empty() ? 0.0f : x[peakIndex]) * 0.001f;
    size_t last = peakIndex;

    // Scans to the end instead of stopping at the first quiet sample, since the waveform passes
    // below the floor at each zero crossing. The last sample still at or above it marks the end of
    // the fall.
    for (size_t i = peakIndex; i < x.size(); ++i)
        if (std::abs (x[i]) >= floor)
            last = i;

    return 1000.0 * (double) (last - peakIndex) / sampleRate;
}

double dcOffset (const juce::AudioBuffer<float>& audio)
{
    double worst = 0.0;

    // Each channel is averaged by itself and the worst kept, as offsets of opposite sign would
    // cancel in a mono mix.
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        double sum = 0.0;

        for (int i = 0; i < audio.getNumSamples(); ++i)
            sum += audio.getSample (ch, i);

        worst = std::max (worst, std::abs (sum / std::max (1, audio.getNumSamples())));
    }

    return worst;
}

double endDb (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // Peak over all channels in the last 5 ms, or the whole file if shorter, which shows whether
    // the kick ends in silence or is cut off. The floor is -200 dB.
    const int tail = std::min (audio.getNumSamples(), (int) std::lround (0.005 * sampleRate));
    const float peak = audio.getMagnitude (audio.getNumSamples() - tail, tail);
    return 20.0 * std::log10 (std::max ((double) peak, 1.0e-10));
}

namespace
{
constexpr int fftOrder = 12;
constexpr int fftSize = 1 << fftOrder;
constexpr double frameSpacing = 0.010;
constexpr int frameCount = 80;
constexpr double lowestBand = 25.0;
constexpr int bandsPerOctave = 6;
// Whole bands only: 6 * log2 (640) is about 55.9, so 55 bands. With the fixed frame count this
// gives each spectrogram the same size at any sample rate.
const int bandCount = (int) std::floor (bandsPerOctave * std::log2 (16000.0 / lowestBand));
constexpr float floorDb = -80.0f;
} // namespace

Spectrogram logSpectrogram (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto x = monoMix (audio);
    juce::dsp::FFT fft (fftOrder);
    juce::dsp::WindowingFunction<float> window ((size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, false);
    // Twice the FFT size because the transform works in place and needs the extra room. Clearing
    // it for each frame also leaves zeros where a frame reaches past either end of the audio.
    std::vector<float> frame ((size_t) fftSize * 2);
    Spectrogram result;
    result.db.reserve ((size_t) (frameCount * bandCount));

    // Hann's coherent gain is 1/2: a full-scale sine reads 0 dB.
    const double scale = 2.0 / (fftSize * 0.5);

    for (int f = 0; f < frameCount; ++f)
    {
        // Frames centred on their times, so the first one holds the attack.
        const int centre = (int) std::lround (f * frameSpacing * sampleRate);
        std::fill (frame.begin(), frame.end(), 0.0f);

        for (int i = 0; i < fftSize; ++i)
        {
            const int at = centre - fftSize / 2 + i;

            if (at >= 0 && at < (int) x.size())
                frame[(size_t) i] = x[(size_t) at];
        }

        window.multiplyWithWindowingTable (frame.data(), (size_t) fftSize);
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);

        for (int b = 0; b < bandCount; ++b)
        {
            const double low = lowestBand * std::exp2 ((double) b / bandsPerOctave);
            const double high = low * std::exp2 (1.0 / bandsPerOctave);
            const int first = (int) std::ceil (low * fftSize / sampleRate);
            // A low band can be narrower than one bin, so it takes at least the next bin up. At 48
            // kHz the first band, 25 to 28 Hz, spans 2.13 to 2.39 bins and uses bin 3, as does the
            // band above it.
            const int last = std::max (first, (int) std::floor (high * fftSize / sampleRate));
            double power = 0.0;

            for (int bin = first; bin <= last && bin < fftSize / 2; ++bin)
                power += std::pow (frame[(size_t) bin] * scale, 2.0);

            // Cells are stored frame by frame, so band b of frame f sits at f * bandCount + b.
            result.db.push_back (std::max (floorDb, (float) toDb (power)));
        }
    }

    return result;
}

double distance (const Spectrogram& a, const Spectrogram& b)
{
    double sum = 0.0;
    int cells = 0;

    for (size_t i = 0; i < std::min (a.db.size(), b.db.size()); ++i)
    {
        // Cells silent in both are left out, as they would dilute the average and make short kicks
        // look more alike. A cell silent in only one still counts.
        if (a.db[i] <= floorDb && b.db[i] <= floorDb)
            continue;

        sum += std::pow ((double) a.db[i] - b.db[i], 2.0);
        ++cells;
    }

    // Root mean square difference in dB: two cells differing by 3 and 4 dB give about 3.54. With
    // nothing to compare the distance is 0.
    return cells > 0 ? std::sqrt (sum / cells) : 0.0;
}

Figures measure (const juce::AudioBuffer<float>& audio, double sampleRate, int midiNote)
{
    Figures f;
    const double hz = noteHz (midiNote);
    const auto key = ozm::KeyDetector::detect (audio, sampleRate);
    // A failed detection becomes a million cents, so it reads as hopelessly out of tune rather
    // than as 0 cents. The phase figure below does the same.
    f.detectorCents = key.valid ? centsFrom (midiNote, key.hz) : 1.0e6;
    const double phaseHz = fundamentalHz (audio, sampleRate, hz);
    f.phaseCents = phaseHz > 0.0 ? centsFrom (midiNote, phaseHz) : 1.0e6;
    // The ratio and the harmonics are taken against the nominal pitch of the note, not the
    // measured one, so they do not depend on either detection succeeding.
    f.pitchRatio = pitchRatioAt2ms (audio, sampleRate, hz);
    f.harmonicsDb = harmonicsDb (audio, sampleRate, hz);
    f.brightnessDb = brightnessDb (audio, sampleRate);
    f.fall60Ms = fall60Ms (audio, sampleRate);
    f.level = measureLevel (audio, sampleRate);
    return f;
}
} // namespace kickmeasure
