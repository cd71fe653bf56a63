/*
 * Turns the command line's argument strings into a ParseOutcome. parseArguments starts from the
 * default settings and walks the arguments once, looking each option up in kOptions; the entry
 * tells whether setFlag handles it as a switch or apply checks and stores its value. The first bad
 * argument ends the walk through usageError. Checks that need several arguments together, such as
 * the amount against the noise, wait until the walk is over. threadsPerPicture and helpText stand
 * apart from the parsing.
 */
#include "cli/options.h"

#include "batch/names.h"
#include "batch/picture_inputs.h"
#include "picture/picture_format.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace qelt::cli {
namespace {

using batch::joinedNames;

struct OptionInfo {
    // Written without dashes. apply, setFlag and the messages about values go by this name even
    // when the short letter was typed, so a bad -j value is reported as --jobs.
    const char* longName;
    char shortName;  // 0: none
    bool takesValue;
};

// An entry alone is not enough for a new option: it also needs a branch in apply or setFlag, since
// both pass over an unknown name without an error. The array size has to match the number of
// entries, because a spare element would have a null longName, which the lookup compares as a
// string.
constexpr std::array<OptionInfo, 18> kOptions{{
    {"q", 'q', true},
    {"connexity", 'c', true},
    {"noise", 'n', true},
    {"amount", 'a', true},
    {"occlusions", 'm', true},
    {"export-regions", 'x', false},
    {"out-dir", 'o', true},
    {"write", 'w', true},
    {"region", 0, true},
    {"seed", 0, true},
    {"jobs", 'j', true},
    {"threads", 0, true},
    {"max-pixels", 0, true},
    {"recursive", 'r', false},
    {"json", 0, false},
    {"verbose", 'v', false},
    {"help", 'h', false},
    {"version", 0, false},
}};

std::string badValue(const OptionInfo& option, const std::string& value, const std::string& allowed)
{
    return std::string("--") + option.longName + ": '" + value + "' is not " + allowed;
}

// A whole decimal number from lowest to highest, the whole text and nothing else.
std::optional<long long> wholeNumber(const std::string& text, long long lowest, long long highest)
{
    // strtoll would skip leading white space and accept ' 5', so such text is refused here, as is
    // empty text. The cast keeps isspace defined for bytes above 127.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    // strtoll sets errno on overflow but doesn't clear it on success, so an error left from an
    // earlier call would otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // 99999999999999999999 sets errno, 12x stops at the x and leaves *end non-zero, and -1 with
    // lowest 0 parses but lies outside the range. Text without digits stops at its first
    // character, so *end catches it too.
    if (errno != 0 || *end != '\0' || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// Applies one option's value; returns the usage error, if any.
std::optional<std::string> apply(const OptionInfo& option, const std::string& value, ToolOptions& options)
{
    // A string_view makes the == below compare characters; on the bare const char* it would
    // compare addresses.
    const std::string_view name = option.longName;
    SegmentationSettings& s = options.settings;
    constexpr long long intMax = std::numeric_limits<int>::max();
    constexpr long long intMin = std::numeric_limits<int>::min();
    if (name == "q") {
        char* end = nullptr;
        // Empty text and leading white space become NAN, and isfinite then refuses them before
        // *end is read, which matters because end is still null in that case. strtod itself reads
        // inf and nan, and turns 1e999 into infinity; the same test refuses these.
        const double q = value.empty() || std::isspace(static_cast<unsigned char>(value[0]))
                             ? NAN
                             : std::strtod(value.c_str(), &end);
        // Q divides the merge test's bound: 0 would accept every merge, a negative Q none.
        if (!std::isfinite(q) || *end != '\0' || q <= 0)
            return badValue(option, value, "a positive finite number");
        s.q = q;
    } else if (name == "connexity") {
        const auto connexity = batch::connexityNamed(value);
        if (!connexity)
            return badValue(option, value, "one of " + joinedNames(batch::kConnexityNames));
        s.connexity = *connexity;
    } else if (name == "noise") {
        const auto noise = batch::noiseNamed(value);
        if (!noise)
            return badValue(option, value, "one of " + joinedNames(batch::kNoiseNames));
        s.noise = *noise;
    } else if (name == "occlusions") {
        const auto occlusions = batch::occlusionsNamed(value);
        if (!occlusions)
            return badValue(option, value, "one of " + joinedNames(batch::kOcclusionNames));
        s.occlusions = *occlusions;
    } else if (name == "amount") {
        // Any int passes here, negative ones too: which amounts make sense depends on the noise,
        // and that may still change, so parseArguments judges the amount after the last argument.
        const auto n = wholeNumber(value, intMin, intMax);
        if (!n)
            return badValue(option, value, "a whole number");
        s.noiseAmount = static_cast<int>(*n);
    } else if (name == "region") {
        const auto n = wholeNumber(value, 0, intMax);
        if (!n)
            return badValue(option, value, "a whole number of 0 or more");
        options.regionRank = static_cast<int>(*n);
    } else if (name == "seed") {
        // Parsed as long long, which holds the whole range of the 32-bit seed, so 4294967295 is
        // accepted, while 4294967296 and -1 are refused rather than wrapped.
        const auto n = wholeNumber(value, 0, std::numeric_limits<std::uint32_t>::max());
        if (!n)
            return badValue(option, value, "a whole number from 0 to 4294967295");
        options.seed = static_cast<std::uint32_t>(*n);
    } else if (name == "jobs") {
        const auto n = wholeNumber(value, 0, intMax);
        if (!n)
            return badValue(option, value, "a whole number of 0 or more");
        options.jobs = static_cast<int>(*n);
    } else if (name == "threads") {
        const auto n = wholeNumber(value, 0, kMaxThreads);
        if (!n)
            return badValue(option, value, "a whole number from 0 to " + std::to_string(kMaxThreads));
        options.threads = static_cast<int>(*n);
    } else if (name == "max-pixels") {
        const auto n = wholeNumber(value, 1, kMaxPicturePixels);
        if (!n)
            return badValue(option, value, "a whole number from 1 to " + std::to_string(kMaxPicturePixels));
        options.maxPixels = *n;
    } else if (name == "out-dir") {
        if (value.empty())
            return badValue(option, value, "a folder name");
        options.outDir = value;
    } else if (name == "write") {
        // Adds to the set already there, so -w mean -w labels selects both, while for the other
        // value options the last one given wins.
        batch::WriteSet& w = options.write;
        std::size_t start = 0;
        while (true) {
            // For mean,labels the first comma is at 4, giving the item mean and start 5; the next
            // search finds no comma, so the rest, labels, is the last item. An empty item, as in
            // mean,,labels, is passed to add like any other.
            const std::size_t comma = value.find(',', start);
            const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!w.add(item))
                return std::string("--write: '") + item + "' is not one of " + joinedNames(batch::kWritableNames);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return std::nullopt;
}

// Switches only turn things on, and repeating one changes nothing. Help and version take effect
// only while the action is still Run, so the first of the two wins: --version --help leaves the
// action at Version.
void setFlag(const OptionInfo& option, ParseOutcome& outcome)
{
    const std::string_view name = option.longName;
    if (name == "export-regions")
        outcome.options.settings.exportRegions = 1;
    else if (name == "json")
        outcome.options.json = true;
    else if (name == "verbose")
        outcome.options.verbose = true;
    else if (name == "recursive")
        outcome.options.recursive = true;
    else if (name == "help" && outcome.action == ParseOutcome::Action::Run)
        outcome.action = ParseOutcome::Action::Help;
    else if (name == "version" && outcome.action == ParseOutcome::Action::Run)
        outcome.action = ParseOutcome::Action::Version;
}

// Starts from a fresh outcome, so the options read so far and an earlier --help are dropped:
// --help --bogus ends as a usage error.
ParseOutcome usageError(std::string message)
{
    ParseOutcome outcome;
    outcome.action = ParseOutcome::Action::UsageError;
    outcome.message = std::move(message);
    return outcome;
}

}  // namespace

int threadsPerPicture(int requested, int workers, unsigned cores)
{
    if (requested > 0)
        return requested;
    // With 8 cores and 3 workers each picture gets 2 threads; with 2 cores and 4 workers the
    // division gives 0 and the outer max lifts it to 1. The same holds for 0 cores, which
    // hardware_concurrency returns when it can't tell. The inner max keeps 0 workers from dividing
    // by zero.
    return std::max(1, static_cast<int>(cores) / std::max(workers, 1));
}

ParseOutcome parseArguments(const std::vector<std::string>& args)
{
    ParseOutcome outcome;
    ToolOptions& options = outcome.options;
    applyDefaultSettings(options.settings);
    // The -w options add to an empty set; the default holds when none is given.
    options.write = {};
    // Set by a lone --, after which everything is a picture, even a name such as -x.png.
    bool optionsEnded = false;
    bool amountGiven = false, noiseGiven = false;
    // Remembers that the option was given, which the settings alone can't show: --amount 0 leaves
    // the same number as no amount at all. It is called only after apply has accepted the value.
    const auto note = [&](const OptionInfo& option) {
        amountGiven = amountGiven || std::string_view(option.longName) == "amount";
        noiseGiven = noiseGiven || std::string_view(option.longName) == "noise";
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone - is shorter than two characters and therefore a picture, the standard input, not
        // an option. An empty argument lands among the pictures too.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.images.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            // --name, --name=value or --name value
            const std::size_t eq = arg.find('=');
            // For --seed=7 the = is at 6, so 4 characters from position 2 give seed. Only the
            // first = counts: --out-dir=a=b has the value a=b.
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionInfo* option = nullptr;
            for (const OptionInfo& o : kOptions)
                if (name == o.longName)
                    option = &o;
            if (!option)
                return usageError("unknown option '--" + name + "'");
            if (!option->takesValue) {
                if (eq != std::string::npos)
                    return usageError("--" + name + " takes no value");
                setFlag(*option, outcome);
                continue;
            }
            // The next argument is taken whatever it looks like, so --amount -5 passes -5 as the
            // value. Advancing i keeps the walk from reading it again as an argument of its own.
            std::string value;
            if (eq != std::string::npos)
                value = arg.substr(eq + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return usageError("--" + name + " needs a value");
            if (auto error = apply(*option, value, options))
                return usageError(*error);
            note(*option);
            continue;
        }
        // -x, -xv (flags together), -q VALUE or -qVALUE
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const OptionInfo* option = nullptr;
            for (const OptionInfo& o : kOptions)
                if (o.shortName != 0 && o.shortName == arg[k])
                    option = &o;
            if (!option)
                return usageError(std::string("unknown option '-") + arg[k] + "'");
            if (!option->takesValue) {
                setFlag(*option, outcome);
                continue;
            }
            // A value option ends the group, as the rest of the argument is its value. So -q8 has
            // the value 8, -xq 8 sets the flag x and takes 8 from the next argument, and -q=8
            // gives the text =8, which apply refuses.
            std::string value;
            if (k + 1 < arg.size())
                value = arg.substr(k + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return usageError(std::string("--") + option->longName + " needs a value");
            if (auto error = apply(*option, value, options))
                return usageError(*error);
            note(*option);
            break;
        }
    }
    // Help and version need neither a picture nor consistent settings, so they return before the
    // checks below.
    if (outcome.action != ParseOutcome::Action::Run)
        return outcome;
    if (options.write == batch::WriteSet{})
        options.write = batch::kDefaultWriteSet;
    if (options.images.empty())
        return usageError("no picture given");
    if (std::count(options.images.begin(), options.images.end(), "-") > 1)
        return usageError("'-' (the standard input) can be given only once");
    // The amount's meaning depends on the noise, which may come after it.
    if (const auto problem = batch::amountProblem(options.settings.noise, options.settings.noiseAmount))
        return usageError("--amount: " + *problem);
    // An amount without noise, or noise without an amount, changes no pixel.
    if (amountGiven && options.settings.noise == Noise::None)
        outcome.warnings.push_back("--amount is given without --noise: no noise is added");
    else if (noiseGiven && !amountGiven && options.settings.noise != Noise::None)
        outcome.warnings.push_back(std::string("--noise ") + batch::nameOf(options.settings.noise) +
                                   " is given without --amount: the amount is 0, so no noise is added");
    return outcome;
}

// Only the readable formats and the picture suffixes are inserted from constants. Defaults and
// limits, such as 1024 threads or Q 32, are typed out, so a change to kMaxThreads or to a default
// needs the same change here.
std::string helpText()
{
    return "Usage: qelt-segment [OPTIONS] PICTURE|FOLDER...\n"
           "Segments each picture by merging regions under a statistical test, and writes the\n"
           "chosen results for each. Pictures are read in these formats: " + std::string(kReadableFormats) + ";\n"
           "a file whose pixel data is missing, cut short or damaged is refused. A FOLDER stands\n"
           "for the files in it whose names end in " + joinedNames(batch::kPictureSuffixes) + "\n"
           "(in any case; hidden ones left out), in name order. '-' reads the picture from the\n"
           "standard input. A run that would write over one of its pictures is refused before it\n"
           "starts.\n"
           "\n"
           "Segmentation:\n"
           "  -q, --q VALUE            complexity parameter Q, a positive finite number\n"
           "                           (default 32). The larger Q, the stricter the merge test:\n"
           "                           it accepts fewer merges, which up to a point leaves more,\n"
           "                           smaller regions. Past that point most regions are tiny,\n"
           "                           and tiny regions are joined to their left neighbours\n"
           "                           whatever their colours, so the count falls again (a\n"
           "                           451 x 300 photograph: 20 regions at Q 32, 691 at 4096,\n"
           "                           179 at 1000000)\n"
           "  -c, --connexity SHAPE    planar, cylindrical or spherical (default planar)\n"
           "  -n, --noise KIND         none, transmission, salt-pepper or normal (default none)\n"
           "  -a, --amount N           percentage of pixels for transmission and salt-pepper,\n"
           "                           0 to 100; deviation in colour levels for normal, 0 or\n"
           "                           more (default 0)\n"
           "  -m, --occlusions MODE    none, merge or merge-sort: whether regions that do not\n"
           "                           touch may merge (default none)\n"
           "      --seed N             where each picture's random stream starts, 0 to 4294967295\n"
           "                           (default 1)\n"
           "\n"
           "Output:\n"
           "  -o, --out-dir DIR        folder of the results (default: the current folder); with\n"
           "                           several pictures, or a FOLDER's, each picture's files go to\n"
           "                           DIR/<stem>/, numbered on (DIR/<stem>-2/, ...) for pictures\n"
           "                           sharing a stem ('-' has the stem stdin)\n"
           "  -w, --write LIST         comma list of segments, mean, noisy, region, labels; several\n"
           "                           -w write all they name (default segments,labels):\n"
           "                             segments  segments.png, every region in a colour of its own\n"
           "                             mean      mean.png, every pixel in its region's mean colour\n"
           "                             noisy     noisy.png, the picture as it was segmented\n"
           "                             region    region.png, the region of rank --region\n"
           "                             labels    labels.npy, int32 array (height, width) of region numbers\n"
           "      --region RANK        size rank of the region in region.png, 0 the largest (default 0)\n"
           "  -x, --export-regions     also write the largest regions as QELT-RegionNN.tif (default off)\n"
           "\n"
           "Running:\n"
           "  -r, --recursive          a FOLDER's subfolders too (links to folders are not followed)\n"
           "  -j, --jobs N             pictures segmented at once, 0 for one per core (default 1)\n"
           "      --threads N          threads of each picture's segmentation, 0 to 1024; 0 for the\n"
           "                           cores divided by the pictures segmented at once, at least 1\n"
           "                           (default 0); the results are the same for every N\n"
           "      --max-pixels N       refuse pictures of more than N pixels, from their headers,\n"
           "                           before reading them (default and most 100000000)\n"
           "      --json               one JSON object per picture per line on standard output\n"
           "  -v, --verbose            the segmentation's progress lines on standard error\n"
           "  -h, --help               this text\n"
           "      --version            the program's version\n"
           "\n"
           "Exit status: 0 when every picture succeeded, 1 when any failed, 2 for a usage error\n"
           "or a run refused before it starts.\n";
}

}  // namespace qelt::cli
