// The binaural renderer's moving source, and tavmir-render's error exits.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "apps/common/sound_file.h"
#include "apps/render/binaural_render.h"
#include "program_runner.h"
#include "tests/test_signals.h"

namespace {

// Checks the binaural renderer in two ways: in process, with tiny measurement sets whose right
// answer is known beforehand, and as the built tavmir-render program, run on bad command lines.
// The in-process sets hold single impulses, so rendering comes down to scaling and delaying the
// source for each ear, which a direct comparison or a lag search over noise can verify. An
// impulse's position must lie inside its length, since the index is not checked. The program test
// writes its sound files first, then runs a table of cases and looks at the exit, the message and
// the folders.
std::vector<double> Impulse(int32_t length, int32_t at, double gain) {
    std::vector<double> response(static_cast<size_t>(length), 0.0);
    response[static_cast<size_t>(at)] = gain;
    return response;
}

// The state starts from the same value on each call, so a given length yields the same samples
// every time and a longer run begins with the shorter one.
std::vector<double> Noise(size_t length) {
    std::vector<double> noise(length);
    uint32_t state = 12345;
    for (double& sample : noise) {
        // The shift leaves the upper 24 bits of a 32-bit value: 0 becomes -1.0, 8388608 becomes
        // 0.0 and 16777215 lands just below 1.0.
        sample = static_cast<double>(test_signals::NextLcg(state) >> 8) / 8388608.0 - 1.0;
    }
    return noise;
}

// Lag (in samples, within +-maxLag) of the right ear behind the left ear over
// [begin, end) of an interleaved stereo signal, by cross-correlation.
int32_t RightLagSamples(const std::vector<double>& stereo, size_t begin, size_t end, int32_t maxLag) {
    // A positive result means the right ear is late: left frame n is paired with right frame n +
    // lag. The caller must keep end within the signal's frames, because only the right index is
    // checked.
    int32_t bestLag = 0;
    // Lower than any sum expected here, so the first lag is taken even if its correlation is
    // negative. On a tie the smaller lag stays, as the comparison below is strict.
    double best = -1e300;
    for (int32_t lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0.0;
        for (size_t n = begin; n < end; ++n) {
            // Signed, so that a negative lag near the start gives a negative frame to skip instead
            // of wrapping round to a huge index.
            const long r = static_cast<long>(n) + lag;
            if (r < 0 || static_cast<size_t>(r) * 2 + 1 >= stereo.size()) continue;
            sum += stereo[2 * n] * stereo[2 * static_cast<size_t>(r) + 1];
        }
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

// A mono 32-bit float WAV (which, unlike 16 bits, can carry NaN and inf).
void WriteFloatWav(const std::string& path, const std::vector<double>& samples, int32_t rateHz) {
    // libsndfile takes the format to write from this struct; zeroing it leaves no field undefined.
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = rateHz;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed ASSERT leaves only this helper, not the test that called it, which then goes on
    // without the file.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The call counts frames, which equal samples here because the file is mono.
    EXPECT_EQ(sf_writef_double(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

}  // namespace

TEST(RenderPath, AzimuthMovesLinearlyThroughEvenlySpreadPoints) {
    // Three points sit at fractions 0, 0.5 and 1. So 0.25 is halfway from -60 to 60, giving 0, and
    // 0.75 is halfway from 60 to -30, giving 15. Fractions below 0 or above 1 stay at the end
    // points.
    const std::vector<double> path = {-60.0, 60.0, -30.0};
    const struct {
        double fraction;
        double azimuthDeg;
    } cases[] = {{0.0, -60.0}, {0.25, 0.0}, {0.5, 60.0}, {0.75, 15.0}, {1.0, -30.0}, {-1.0, -60.0}, {2.0, -30.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(PathAzimuthDeg(path, c.fraction), c.azimuthDeg) << c.fraction;
}

TEST(RenderPath, OverlappingPiecesAddUpToTheSource) {
    // One measurement that passes the signal: the moving rendering equals the
    // source (up to the common peak gain).
    HrirSet set;
    set.sampleRateHz = 8000.0;
    // An impulse of 1 at position 0 returns its input unchanged, and as the set's sole measurement
    // it must serve every direction on the path. Any ripple in the output therefore comes from how
    // the moving pieces are joined.
    ASSERT_TRUE(AddHrirMeasurement(&set, 0.0, 0.0, Impulse(4, 0, 1.0), Impulse(4, 0, 1.0)));
    const std::vector<double> source = Noise(8000);
    RenderOptions options;
    options.pathAzimuthsDeg = {-90.0, 90.0};
    std::vector<double> stereo;
    int32_t rate = 0;
    std::string error;
    ASSERT_TRUE(RenderBinaural(set, source, 8000.0, options, &stereo, &rate, &error)) << error;
    // Guards the indexing below; the output may be longer than the source, and what follows the
    // source's end is not compared.
    ASSERT_GE(stereo.size(), 2 * source.size());
    // One frame of the left ear fixes the gain, and both ears are then held to it, so a level
    // difference between the ears fails too.
    const double gain = stereo[2 * 100] / source[100];
    for (size_t n = 0; n < source.size(); ++n) {
        ASSERT_NEAR(stereo[2 * n], gain * source[n], 1e-9) << n;
        ASSERT_NEAR(stereo[2 * n + 1], gain * source[n], 1e-9) << n;
    }
}

TEST(RenderPath, SourceMovesFromTheLeftToTheRight) {
    // Listener -90 (SOFA +90): the right ear hears 8 samples later; +90 the
    // reverse.
    HrirSet set;
    set.sampleRateHz = 8000.0;
    // SOFA counts azimuth positive to the left, the path positive to the right, hence the opposite
    // signs. The delay of 8 samples is 1 ms at 8000 Hz.
    ASSERT_TRUE(AddHrirMeasurement(&set, 90.0, 0.0, Impulse(16, 0, 1.0), Impulse(16, 8, 1.0)));
    ASSERT_TRUE(AddHrirMeasurement(&set, -90.0, 0.0, Impulse(16, 8, 1.0), Impulse(16, 0, 1.0)));
    const std::vector<double> source = Noise(16000);
    RenderOptions options;
    options.pathAzimuthsDeg = {-90.0, 90.0};
    std::vector<double> stereo;
    int32_t rate = 0;
    std::string error;
    ASSERT_TRUE(RenderBinaural(set, source, 8000.0, options, &stereo, &rate, &error)) << error;
    // Each window lies near one end of the 16000-sample source, where the path is close to that
    // end's measurement. The search reaches 12 samples either way, so the expected 8 is not merely
    // the edge of its range.
    EXPECT_EQ(RightLagSamples(stereo, 200, 3000, 12), 8);
    EXPECT_EQ(RightLagSamples(stereo, 13000, 15800, 12), -8);

    // A path needs more than one point: a single azimuth is refused.
    options.pathAzimuthsDeg = {-90.0};
    EXPECT_FALSE(RenderBinaural(set, source, 8000.0, options, &stereo, &rate, &error));
}

TEST(RenderProgram, ErrorsExitWithOneLineAndWriteNothing) {
    const ToolFolders folders = FreshToolFolders("render_errors");
    const auto& [scratch, inputs, results] = folders;
    const std::string sofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
    const std::vector<double> noise = Noise(4000);
    std::string error;
    const std::string mono = (inputs / "mono.wav").string();
    const std::string slow = (inputs / "at4000.wav").string();
    ASSERT_TRUE(WriteWav16(mono, noise.data(), 4000, 1, 44100, &error)) << error;
    // 4000 Hz is below the lowest accepted rate of 8000 Hz.
    ASSERT_TRUE(WriteWav16(slow, noise.data(), 4000, 1, 4000, &error)) << error;
    std::vector<double> quiet(noise.begin(), noise.end());
    for (double& sample : quiet) sample *= 0.5;
    // The expected message gives the position as a time too: 1234 / 44100 = 0.027982 s.
    quiet[1234] = NAN;
    const std::string withNan = (inputs / "nan.wav").string();
    WriteFloatWav(withNan, quiet, 44100);
    // The NaN has to go first, or it would be reported before the infinity, which sits in the last
    // of the 4000 frames.
    quiet[1234] = 0.0;
    quiet[3999] = -INFINITY;
    const std::string withInf = (inputs / "inf.wav").string();
    WriteFloatWav(withInf, quiet, 44100);
    const std::string empty = (inputs / "empty.wav").string();
    const std::string silent = (inputs / "silent.wav").string();
    const std::string tooLong = (inputs / "long.wav").string();
    // One second over the 600 s limit, at a rate that is itself accepted, so the length is what
    // gets refused. The empty and silent files take their samples from the same buffer.
    const std::vector<double> zeros(601 * 8000, 0.0);
    ASSERT_TRUE(WriteWav16(empty, zeros.data(), 0, 1, 44100, &error)) << error;
    ASSERT_TRUE(WriteWav16(silent, zeros.data(), 4000, 1, 44100, &error)) << error;
    ASSERT_TRUE(WriteWav16(tooLong, zeros.data(), 601 * 8000, 1, 8000, &error)) << error;
    // One case names this input as its output too, so its bytes are compared after each run.
    const std::string monoBefore = ReadWholeFile(mono);
    const std::string out = (results / "out.wav").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string expectedText;
    };
    // The 100000-digit azimuth checks that a message gives the length of an overlong value rather
    // than repeating it, as ExpectOneLineError allows fewer than 1000 characters. Values such as
    // -90.0001 sit just past a limit, while 1e308 is still a finite double and so must fail on
    // range. Writes to /dev/full fail with a full-disk error on Linux, which exercises a failure
    // at the output stage.
    const Case cases[] = {
        {{"--azimuth", "0", "--rate", "2000000000", sofa, mono, out}, "outside 8000 ... 384000 Hz"},
        {{"--azimuth", "0", sofa, slow, out}, "the input's rate 4000 Hz is outside"},
        {{"--azimuth", "0", sofa, mono, mono}, "it is the input"},
        {{"--azimuth", std::string(100000, '1'), sofa, mono, out}, "(100000 characters)"},
        {{"--azimuth", "0", sofa, (inputs / "missing.wav").string(), out}, "missing.wav"},
        {{"--azimuth", "0", sofa, withNan, out}, "is not finite: sample NaN at frame 1234, channel 0 (0.027982 s)"},
        {{"--azimuth", "0", sofa, withInf, out}, "is not finite: sample -inf at frame 3999, channel 0"},
        // Levels a 16-bit file can carry, and noise within reason.
        {{"--azimuth", "0", "--peak", "20", sofa, mono, out}, "--peak '20' is outside -96 ... 0 dBFS"},
        {{"--azimuth", "0", "--peak", "-200", sofa, mono, out}, "--peak '-200' is outside -96 ... 0 dBFS"},
        {{"--azimuth", "0", "--peak", "1e308", sofa, mono, out}, "--peak '1e308' is outside"},
        {{"--azimuth", "0", "--snr", "-1e308", sofa, mono, out}, "--snr '-1e308' is outside -40 ... 120 dB"},
        // Geometry: directions as the help states them, a distance with a direction.
        {{"--azimuth", "200", sofa, mono, out}, "--azimuth '200' is outside -90 ... 90 degrees"},
        {{"--azimuth", "-90.0001", sofa, mono, out}, "--azimuth '-90.0001' is outside"},
        {{"--path", "-60,100", sofa, mono, out}, "each -90 ... 90 degrees"},
        {{"--azimuth", "0", "--room", "6,5,3", "--t60", "0.3", "--distance", "-1.5", sofa, mono, out},
         "--distance '-1.5' is outside 0.1 ... 100 m"},
        {{"--azimuth", "0", "--room", "6,5,3", "--t60", "0.3", "--distance", "1e-9", sofa, mono, out},
         "--distance '1e-9' is outside"},
        {{"--azimuth", "0", "--room", "6,5,3", "--t60", "0.3", "--listener", "0,0,0", sofa, mono, out},
         "outside the room"},
        // Repeated, conflicting and dependent options.
        {{"--azimuth", "0", "--azimuth", "30", sofa, mono, out}, "--azimuth is given twice ('0' and '30')"},
        {{"--azimuth", "0", "--path", "-60,60", sofa, mono, out}, "--azimuth and --path exclude each other"},
        {{"--azimuth", "0", "--distance", "2", sofa, mono, out}, "--distance needs --room"},
        {{"--azimuth", "0", "--listener", "1,1,1", sofa, mono, out}, "--listener needs --room"},
        {{"--azimuth", "0", "--noise", "babble", "--babble", mono, sofa, mono, out}, "--noise needs --snr"},
        {{"--azimuth", "0", "--babble", mono, sofa, mono, out}, "--babble needs --noise babble"},
        {{"--azimuth", "0", "--snr", "3", "--talkers", "3", sofa, mono, out}, "--talkers needs --noise babble"},
        {{"--azimuth", "0", "--snr", "3", "--noise", "babble", "--babble", empty, sofa, mono, out},
         "'" + empty + "' holds no samples"},
        {{"--azimuth", "0", "--snr", "3", "--noise", "babble", "--babble", silent, sofa, mono, out},
         "'" + silent + "' is silent"},
        // Limits.
        {{"--azimuth", "0", "--snr", "3", "--noise", "babble", "--babble", mono, "--talkers", "100000", sofa, mono,
          out},
         "--talkers '100000' is outside 1 ... 64"},
        {{"--azimuth", "0", sofa, tooLong, out}, "is 601.0 s long; at most 600 s are rendered"},
        {{"--azimuth", "0", sofa, mono, "/dev/full"}, "No space left on device"},
    };
    for (const Case& c : cases) {
        // The captured streams go to the scratch folder, not to results, so they cannot make the
        // empty-folder check fail.
        const ProgramResult run = RunProgram(BuiltProgram("tavmir-render"), c.arguments, scratch);
        ExpectOneLineError(run, "tavmir-render", c.expectedText);
        EXPECT_TRUE(FolderEntries(results).empty()) << c.expectedText;
        EXPECT_EQ(ReadWholeFile(mono), monoBefore) << c.expectedText;
    }
}
