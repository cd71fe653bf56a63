/*
 * Feeds argument lists straight to parseArguments and checks the ParseOutcome that comes back,
 * without starting a program. Two tables do much of the work: accepted lists are judged by a
 * predicate on the parsed options, refused ones by the exact error text. Separate tests cover
 * warnings, which leave the action at Run, the split of cores among pictures run in parallel, and
 * the help and version requests. Because messages are compared as whole strings, rewording one
 * means changing its row here too.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qelt::cli {
namespace {

using Action = ParseOutcome::Action;
using batch::WriteSet;

struct Accepted {
    // Becomes the last part of the test's name through the lambda that closes the table, so it
    // must be unique within the table and made of letters, digits or underscores.
    const char* name;
    std::vector<std::string> args;
    // Called once the parse has ended in Action::Run; returns whether the options hold what args
    // asked for. A false result does not tell which of several conditions failed.
    std::function<bool(const ToolOptions&)> holds;
};

class AcceptedArguments : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedArguments, SetWhatTheyName)
{
    const ParseOutcome outcome = parseArguments(GetParam().args);
    // Stops the test on a refused list, since the predicate below would otherwise judge the
    // options of a parse that failed, and prints the parser's message as the reason.
    ASSERT_EQ(outcome.action, Action::Run) << outcome.message;
    EXPECT_TRUE(GetParam().holds(outcome.options));
}

// Rows with different spellings pin the syntax: "-q 12.5", "-q2e1" (20) and "--q=0.5" each set Q,
// and "-xv" sets two flags at once. Repeats differ by option: "-w segments -w labels,noisy" gives
// the union of the three, while "--threads=0 --threads=1024" keeps the last, 1024. The seed
// 4294967295 and the thread counts 0 and 1024 sit on the ends of their ranges; the refused table
// holds the values just beyond them.
INSTANTIATE_TEST_SUITE_P(
    Cli, AcceptedArguments,
    testing::Values(
        Accepted{"Defaults", {"a.bmp"}, [](const ToolOptions& o) {
                     // This row gives no options, so each field read here shows its default. When
                     // a default changes, the help text test below has to follow where it quotes
                     // the value, as it does for Q 32, seed 1 and the write set segments,labels.
                     const SegmentationSettings& s = o.job.request.settings;
                     return s.q == 32.0 && s.connexity == Connexity::Planar && s.regionIndex == -1 &&
                            s.occlusions == Occlusions::NoMerge && s.noise == Noise::None && s.noiseAmount == 0 && s.exportRegions == 0 && o.job.outDir == "." &&
                            o.job.write == WriteSet{.segments = true, .labels = true} && o.job.chosenRegion == 0 &&
                            o.job.request.seed == 1 && o.jobs == 1 && o.job.request.threads == 0 && !o.json && !o.verbose && !o.recursive &&
                            o.images == std::vector<std::string>{"a.bmp"};
                 }},
        Accepted{"ShortQ", {"-q", "12.5", "a.bmp"}, [](const ToolOptions& o) { return o.job.request.settings.q == 12.5; }},
        Accepted{"TinyQ", {"-q", "1e-300", "a.bmp"}, [](const ToolOptions& o) { return o.job.request.settings.q == 1e-300; }},
        Accepted{"AttachedQ", {"-q2e1", "a.bmp"}, [](const ToolOptions& o) { return o.job.request.settings.q == 20.0; }},
        Accepted{"LongQWithEquals", {"--q=0.5", "a.bmp"}, [](const ToolOptions& o) { return o.job.request.settings.q == 0.5; }},
        Accepted{"Connexities", {"-c", "spherical", "a.bmp"},
                 [](const ToolOptions& o) { return o.job.request.settings.connexity == Connexity::Spherical; }},
        Accepted{"Noise", {"--noise", "salt-pepper", "-a", "100", "a.bmp"},
                 [](const ToolOptions& o) { return o.job.request.settings.noise == Noise::SaltPepper && o.job.request.settings.noiseAmount == 100; }},
        Accepted{"AmountBeforeItsNoise", {"-a", "0", "-n", "transmission", "a.bmp"},
                 [](const ToolOptions& o) { return o.job.request.settings.noise == Noise::Transmission && o.job.request.settings.noiseAmount == 0; }},
        Accepted{"LargeDeviation", {"-n", "normal", "-a", "500", "a.bmp"},
                 [](const ToolOptions& o) { return o.job.request.settings.noiseAmount == 500; }},
        Accepted{"MaxPixels", {"--max-pixels", "1000", "a.bmp"},
                 [](const ToolOptions& o) { return o.job.maxPixels == 1000; }},
        Accepted{"Occlusions", {"-m", "merge-sort", "a.bmp"},
                 [](const ToolOptions& o) { return o.job.request.settings.occlusions == Occlusions::MergeSort; }},
        Accepted{"FlagsTogether", {"-xv", "a.bmp"},
                 [](const ToolOptions& o) { return o.job.request.settings.exportRegions == 1 && o.verbose; }},
        Accepted{"Write", {"-w", "mean,region,mean", "a.bmp"},
                 [](const ToolOptions& o) { return o.job.write == WriteSet{.mean = true, .region = true}; }},
        Accepted{"RepeatedWriteAddsUp", {"-w", "segments", "-w", "labels,noisy", "a.bmp"},
                 [](const ToolOptions& o) { return o.job.write == WriteSet{.segments = true, .noisy = true, .labels = true}; }},
        Accepted{"Recursive", {"-r", "photos"}, [](const ToolOptions& o) { return o.recursive; }},
        Accepted{"Numbers", {"--region", "3", "--seed", "4294967295", "-j", "0", "--json", "a.bmp"},
                 [](const ToolOptions& o) { return o.job.chosenRegion == 3 && o.job.request.seed == 4294967295u && o.jobs == 0 && o.json; }},
        Accepted{"Threads", {"--threads", "3", "a.bmp"}, [](const ToolOptions& o) { return o.job.request.threads == 3; }},
        Accepted{"ThreadsZeroAndMost", {"--threads=0", "--threads=1024", "a.bmp"},
                 [](const ToolOptions& o) { return o.job.request.threads == 1024; }},
        Accepted{"OutDir", {"-o", "results", "a.bmp"}, [](const ToolOptions& o) { return o.job.outDir == "results"; }},
        Accepted{"PicturesAfterDoubleDash", {"a.bmp", "--", "-q", "-"},
                 [](const ToolOptions& o) {
                     // After "--" the words "-q" and "-" are picture names, so Q keeps its default
                     // of 32 and no value is looked for after "-q".
                     return o.images == std::vector<std::string>{"a.bmp", "-q", "-"} && o.job.request.settings.q == 32.0;
                 }}),
    [](const testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    std::vector<std::string> args;
    // The whole text expected, compared for equality. It names the long option even when the short
    // one was typed: "-c Planar" is reported under --connexity.
    const char* message;
};

class RefusedArguments : public testing::TestWithParam<Refused> {};

TEST_P(RefusedArguments, AreUsageErrorsNamingOptionValueAndWhatIsAllowed)
{
    const ParseOutcome outcome = parseArguments(GetParam().args);
    EXPECT_EQ(outcome.action, Action::UsageError);
    // Still checked when the action above is wrong, so that a failure shows both the action and
    // the text.
    EXPECT_EQ(outcome.message, GetParam().message);
}

// Names are matched with their case, so 'Planar' fails. In a list the message quotes the bad item
// alone: "16,0,64" reports '0' and "16," reports ''. Duplicate Qs are found by value, so 16 and
// 16.0 clash. Numbers that overflow (1e999) or shrink to zero (1e-400) are refused, while 1e-300
// in the accepted table passes. An amount is judged against its noise whichever comes first, as
// "-a -1 -n salt-pepper" shows.
INSTANTIATE_TEST_SUITE_P(
    Cli, RefusedArguments,
    testing::Values(
        Refused{"Connexity", {"--connexity", "cubic", "a.bmp"},
                "--connexity: 'cubic' is not one of planar, cylindrical, spherical"},
        Refused{"ShortConnexity", {"-c", "Planar", "a.bmp"},
                "--connexity: 'Planar' is not one of planar, cylindrical, spherical"},
        Refused{"Noise", {"-n", "gauss", "a.bmp"},
                "--noise: 'gauss' is not one of none, transmission, salt-pepper, normal"},
        Refused{"Occlusions", {"-m", "yes", "a.bmp"}, "--occlusions: 'yes' is not one of none, merge, merge-sort"},
        Refused{"QNotANumber", {"-q", "abc", "a.bmp"}, "--q: 'abc' is not a positive finite number"},
        Refused{"QTrailing", {"-q", "3x", "a.bmp"}, "--q: '3x' is not a positive finite number"},
        Refused{"QNan", {"-q", "nan", "a.bmp"}, "--q: 'nan' is not a positive finite number"},
        Refused{"QInfinite", {"--q=1e999", "a.bmp"}, "--q: '1e999' is not a positive finite number"},
        Refused{"QEmpty", {"--q=", "a.bmp"}, "--q: '' is not a positive finite number"},
        Refused{"QZero", {"-q", "0", "a.bmp"}, "--q: '0' is not a positive finite number"},
        Refused{"QsOneBad", {"-q", "16,0,64", "a.bmp"}, "--q: '0' is not a positive finite number"},
        Refused{"QsEmptyItem", {"-q", "16,", "a.bmp"}, "--q: '' is not a positive finite number"},
        Refused{"QsTwice", {"-q", "16,64,16.0", "a.bmp"}, "--q: Q 16 is given twice"},
        Refused{"QNegativeZero", {"-q", "-0", "a.bmp"}, "--q: '-0' is not a positive finite number"},
        Refused{"QNegative", {"-q", "-5", "a.bmp"}, "--q: '-5' is not a positive finite number"},
        Refused{"QUnderflowsToZero", {"-q", "1e-400", "a.bmp"}, "--q: '1e-400' is not a positive finite number"},
        Refused{"AmountFraction", {"-a", "12.7", "a.bmp"}, "--amount: '12.7' is not a whole number"},
        Refused{"AmountTooLarge", {"-a", "99999999999", "a.bmp"}, "--amount: '99999999999' is not a whole number"},
        Refused{"TransmissionOver100", {"-n", "transmission", "-a", "1000", "a.bmp"},
                "--amount: 1000 is not a percentage of pixels from 0 to 100, as transmission noise takes"},
        Refused{"SaltPepperNegative", {"-a", "-1", "-n", "salt-pepper", "a.bmp"},
                "--amount: -1 is not a percentage of pixels from 0 to 100, as salt-pepper noise takes"},
        Refused{"NegativeDeviation", {"-n", "normal", "-a", "-3", "a.bmp"},
                "--amount: -3 is not a deviation of 0 or more colour levels, as normal noise takes"},
        Refused{"MaxPixelsZero", {"--max-pixels", "0", "a.bmp"},
                "--max-pixels: '0' is not a whole number from 1 to 100000000"},
        Refused{"MaxPixelsAboveTheLimit", {"--max-pixels=100000001", "a.bmp"},
                "--max-pixels: '100000001' is not a whole number from 1 to 100000000"},
        Refused{"NegativeJobs", {"-j", "-1", "a.bmp"}, "--jobs: '-1' is not a whole number of 0 or more"},
        Refused{"NegativeThreads", {"--threads", "-1", "a.bmp"}, "--threads: '-1' is not a whole number from 0 to 1024"},
        Refused{"TooManyThreads", {"--threads=1025", "a.bmp"}, "--threads: '1025' is not a whole number from 0 to 1024"},
        Refused{"ThreadsNotANumber", {"--threads", "two", "a.bmp"}, "--threads: 'two' is not a whole number from 0 to 1024"},
        Refused{"ThreadsEmpty", {"--threads=", "a.bmp"}, "--threads: '' is not a whole number from 0 to 1024"},
        Refused{"ThreadsMissing", {"a.bmp", "--threads"}, "--threads needs a value"},
        Refused{"NegativeRegion", {"--region", "-1", "a.bmp"}, "--region: '-1' is not a whole number of 0 or more"},
        Refused{"SeedTooLarge", {"--seed", "4294967296", "a.bmp"},
                "--seed: '4294967296' is not a whole number from 0 to 4294967295"},
        Refused{"WriteUnknown", {"-w", "segments,edges", "a.bmp"},
                "--write: 'edges' is not one of segments, mean, noisy, region, labels, labels-png, labels-tiff, boundaries, sheet"},
        Refused{"WriteEmptyItem", {"-w", "segments,", "a.bmp"},
                "--write: '' is not one of segments, mean, noisy, region, labels, labels-png, labels-tiff, boundaries, sheet"},
        Refused{"UnknownLong", {"--colour", "a.bmp"}, "unknown option '--colour'"},
        Refused{"UnknownShort", {"-z", "a.bmp"}, "unknown option '-z'"},
        Refused{"MissingValue", {"a.bmp", "-q"}, "--q needs a value"},
        Refused{"FlagWithValue", {"--json=yes", "a.bmp"}, "--json takes no value"},
        Refused{"NoPicture", {"-q", "3"}, "no picture given"},
        Refused{"StandardInputTwice", {"-", "a.bmp", "-"}, "'-' (the standard input) can be given only once"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// A setting without effect is no error: the run goes ahead and the outcome's warnings tell of it.
// What counts is whether --amount was given, not only its value: "-n transmission -a 0" adds no
// noise either, yet stays silent because the 0 was asked for, while "-n normal" alone is warned
// of.
TEST(Cli, NoiseSettingsThatChangeNoPixelAreWarnedOf)
{
    struct Case {
        std::vector<std::string> args;
        // Expected in full and in order; an empty list means that no warning may appear.
        std::vector<std::string> warnings;
    };
    for (const Case& c : std::vector<Case>{
             {{"-a", "5", "a.bmp"}, {"--amount is given without --noise: no noise is added"}},
             {{"-n", "none", "-a", "5", "a.bmp"}, {"--amount is given without --noise: no noise is added"}},
             {{"-n", "normal", "a.bmp"},
              {"--noise normal is given without --amount: the amount is 0, so no noise is added"}},
             {{"-n", "transmission", "-a", "0", "a.bmp"}, {}},
             {{"-n", "none", "a.bmp"}, {}},
             {{"-a", "5", "-n", "salt-pepper", "a.bmp"}, {}},
         }) {
        const ParseOutcome outcome = parseArguments(c.args);
        EXPECT_EQ(outcome.action, Action::Run);
        // The arguments are printed on a mismatch because the rows of this loop have no names of
        // their own.
        EXPECT_EQ(outcome.warnings, c.warnings) << testing::PrintToString(c.args);
    }
}

// A request of 0 divides the cores by the workers, rounded down but not below 1: 8 cores for 3
// workers give 2 threads each, and 16 workers on 8 cores still get 1 each. A request above 0 is
// passed on unchanged, even 1024 threads on 2 cores.
TEST(Cli, ThreadsPerPictureShareTheCoresAmongTheJobs)
{
    struct Case {
        // The value of --threads, where 0 leaves the choice to the function, and the number of
        // pictures run at the same time.
        int requested, workers;
        unsigned cores;
        // The threads expected for one picture, not for the whole run.
        int threads;
    };
    const Case cases[] = {
        {0, 1, 8, 8}, {0, 2, 8, 4}, {0, 3, 8, 2}, {0, 8, 8, 1}, {0, 16, 8, 1},
        {0, 1, 0, 1},  // the number of cores unknown
        {3, 4, 8, 3}, {1024, 1, 2, 1024},
    };
    for (const Case& c : cases)
        EXPECT_EQ(threadsPerPicture(c.requested, c.workers, c.cores), c.threads)
            << "--threads " << c.requested << " with " << c.workers << " jobs on " << c.cores << " cores";
}

// Lists without a picture are otherwise usage errors, so these requests must win over the check
// for pictures.
TEST(Cli, HelpAndVersionNeedNoPicture)
{
    EXPECT_EQ(parseArguments({"--help"}).action, Action::Help);
    // "-q 3" alone ends in "no picture given" in the refused table; the added -h turns the same
    // list into a help request.
    EXPECT_EQ(parseArguments({"-q", "3", "-h"}).action, Action::Help);
    EXPECT_EQ(parseArguments({"--version"}).action, Action::Version);
}

TEST(Cli, HelpNamesEveryOptionWithItsDefault)
{
    const std::string help = helpText();
    // Looks for fragments instead of the whole text, so the layout and the wording around them may
    // change. A fragment that is missing is printed by the failing check.
    for (const char* text : {"--q VALUE", "(default 32)", "--connexity", "planar, cylindrical or spherical",
                             "--noise", "none, transmission, salt-pepper or normal", "--amount", "--occlusions",
                             "none, merge or merge-sort", "--export-regions", "--out-dir", "--write",
                             "(default segments,labels)", "--region", "--seed", "(default 1)", "--jobs", "--threads", "--recursive", "--max-pixels", "--json", "BMP, PNG, JPEG",
                             "--verbose", "--help", "--version"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace qelt::cli
