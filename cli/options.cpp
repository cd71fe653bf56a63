#include "cli/options.h"

#include "base/outcome.h"
#include "batch/names.h"
#include "batch/setting_table.h"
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

using batch::Setting;
using batch::SettingKind;

std::string badValue(const Setting& option, const std::string& value)
{
    return std::string("--") + option.name + ": '" + value + "' is not " + option.meaning;
}

// A whole decimal number from lowest to highest, the whole text and nothing else.
std::optional<long long> wholeNumber(const std::string& text, long long lowest, long long highest)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// The index of a value's name among the option's values.
std::optional<int> choiceOf(const Setting& option, const std::string& value)
{
    for (std::size_t i = 0; i < option.values.size(); ++i)
        if (value == option.values[i])
            return static_cast<int>(i);
    return std::nullopt;
}

// An option's value as its table row allows it.
struct Value {
    double number = 0;
    long long whole = 0;
    int choice = 0;
    std::vector<int> list;
};

Outcome<Value> parsed(const Setting& option, const std::string& value)
{
    Value out;
    switch (option.kind) {
    case SettingKind::Number: {
        char* end = nullptr;
        out.number = value.empty() || std::isspace(static_cast<unsigned char>(value[0])) ? NAN
                                                                                          : std::strtod(value.c_str(), &end);
        // Q divides the merge test's bound: 0 would accept every merge, a negative Q none.
        if (!std::isfinite(out.number) || *end != '\0' || out.number <= 0)
            return Failure{badValue(option, value)};
        break;
    }
    case SettingKind::Whole: {
        const auto n = wholeNumber(value, option.lowest, option.highest);
        if (!n)
            return Failure{badValue(option, value)};
        out.whole = *n;
        break;
    }
    case SettingKind::Choice: {
        const auto choice = choiceOf(option, value);
        if (!choice)
            return Failure{badValue(option, value)};
        out.choice = *choice;
        break;
    }
    case SettingKind::List:
        for (std::size_t start = 0;;) {
            const std::size_t comma = value.find(',', start);
            const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const auto choice = choiceOf(option, item);
            if (!choice)
                return Failure{std::string("--") + option.name + ": '" + item + "' is not " + option.meaning};
            out.list.push_back(*choice);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        break;
    case SettingKind::Text:
        if (value.empty())
            return Failure{badValue(option, value)};
        break;
    case SettingKind::Flag: break;
    }
    return out;
}

// Applies one option's value; fails with the usage error.
Outcome<> apply(const Setting& option, const std::string& text, ToolOptions& options)
{
    const Outcome<Value> value = parsed(option, text);
    if (!value)
        return Failure{value.error()};
    const std::string_view name = option.name;
    SegmentationSettings& s = options.settings;
    if (name == "q")
        s.q = value->number;
    else if (name == "connexity")
        s.connexity = static_cast<Connexity>(value->choice);
    else if (name == "noise")
        s.noise = static_cast<Noise>(value->choice);
    else if (name == "occlusions")
        s.occlusions = static_cast<Occlusions>(value->choice);
    else if (name == "amount")
        s.noiseAmount = static_cast<int>(value->whole);
    else if (name == "region")
        options.chosenRegion = static_cast<int>(value->whole);
    else if (name == "seed")
        options.seed = static_cast<std::uint32_t>(value->whole);
    else if (name == "jobs")
        options.jobs = static_cast<int>(value->whole);
    else if (name == "threads")
        options.threads = static_cast<int>(value->whole);
    else if (name == "max-pixels")
        options.maxPixels = value->whole;
    else if (name == "out-dir")
        options.outDir = text;
    else if (name == "write") {
        for (const int item : value->list)
            options.write.add(batch::kWritableNames[static_cast<std::size_t>(item)]);
    }
    return {};
}

void setFlag(const Setting& option, ParseOutcome& outcome)
{
    const std::string_view name = option.name;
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
    return std::max(1, static_cast<int>(cores) / std::max(workers, 1));
}

ParseOutcome parseArguments(const std::vector<std::string>& args)
{
    ParseOutcome outcome;
    ToolOptions& options = outcome.options;
    applyDefaultSettings(options.settings);
    // The -w options add to an empty set; the default holds when none is given.
    options.write = {};
    bool optionsEnded = false;
    bool amountGiven = false, noiseGiven = false;
    const auto note = [&](const Setting& option) {
        amountGiven = amountGiven || std::string_view(option.name) == "amount";
        noiseGiven = noiseGiven || std::string_view(option.name) == "noise";
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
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
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const Setting* option = batch::settingNamed(name);
            if (!option)
                return usageError("unknown option '--" + name + "'");
            if (option->kind == SettingKind::Flag) {
                if (eq != std::string::npos)
                    return usageError("--" + name + " takes no value");
                setFlag(*option, outcome);
                continue;
            }
            std::string value;
            if (eq != std::string::npos)
                value = arg.substr(eq + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return usageError("--" + name + " needs a value");
            if (const Outcome<> applied = apply(*option, value, options); !applied)
                return usageError(applied.error());
            note(*option);
            continue;
        }
        // -x, -xv (flags together), -q VALUE or -qVALUE
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const Setting* option = batch::settingWithShortName(arg[k]);
            if (!option)
                return usageError(std::string("unknown option '-") + arg[k] + "'");
            if (option->kind == SettingKind::Flag) {
                setFlag(*option, outcome);
                continue;
            }
            std::string value;
            if (k + 1 < arg.size())
                value = arg.substr(k + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return usageError(std::string("--") + option->name + " needs a value");
            if (const Outcome<> applied = apply(*option, value, options); !applied)
                return usageError(applied.error());
            note(*option);
            break;
        }
    }
    if (outcome.action != ParseOutcome::Action::Run)
        return outcome;
    if (options.write == batch::WriteSet{})
        options.write = batch::kDefaultWriteSet;
    if (options.images.empty())
        return usageError("no picture given");
    if (std::count(options.images.begin(), options.images.end(), "-") > 1)
        return usageError("'-' (the standard input) can be given only once");
    // The amount's meaning depends on the noise, which may come after it.
    if (const Outcome<> amount = batch::checkAmount(options.settings.noise, options.settings.noiseAmount); !amount)
        return usageError("--amount: " + amount.error());
    // An amount without noise, or noise without an amount, changes no pixel.
    if (amountGiven && options.settings.noise == Noise::None)
        outcome.warnings.push_back("--amount is given without --noise: no noise is added");
    else if (noiseGiven && !amountGiven && options.settings.noise != Noise::None)
        outcome.warnings.push_back(std::string("--noise ") + batch::nameOf(options.settings.noise) +
                                   " is given without --amount: the amount is 0, so no noise is added");
    return outcome;
}

std::string helpText()
{
    std::string text = "Usage: qelt-segment [OPTIONS] PICTURE|FOLDER...\n"
                       "Segments each picture by merging regions under a statistical test, and writes the\n"
                       "chosen results for each. Pictures are read in these formats: " +
                       std::string(kReadableFormats) +
                       ";\n"
                       "a file whose pixel data is missing, cut short or damaged is refused. A FOLDER stands\n"
                       "for the files in it whose names end in " +
                       batch::joinedNames(batch::kPictureSuffixes) +
                       "\n"
                       "(in any case; hidden ones left out), in name order. '-' reads the picture from the\n"
                       "standard input. A run that would write over one of its pictures is refused before it\n"
                       "starts.\n";
    // Each option: "  -x, --name VALUE" in 27 columns, then its help lines.
    constexpr std::size_t kHelpColumn = 27;
    std::string_view section;
    for (const Setting& s : batch::settingTable()) {
        if (section != s.section) {
            section = s.section;
            text.append("\n").append(section).append(":\n");
        }
        std::string head = "  ";
        if (s.shortName) {
            head += '-';
            head += s.shortName;
            head += ", ";
        } else {
            head += "    ";
        }
        head.append("--").append(s.name);
        if (*s.metavar)
            head.append(" ").append(s.metavar);
        for (std::size_t i = 0; i < s.help.size(); ++i) {
            const std::string left = i == 0 ? head : "";
            text += left + std::string(kHelpColumn - std::min(left.size(), kHelpColumn - 1), ' ') + s.help[i] + "\n";
        }
    }
    return text + "\nExit status: 0 when every picture succeeded, 1 when any failed, 2 for a usage error\n"
                  "or a run refused before it starts.\n";
}

}  // namespace qelt::cli
