#include "cli/options.h"

#include "base/outcome.h"
#include "batch/names.h"
#include "batch/setting_table.h"
#include "batch/picture_inputs.h"
#include "picture/picture_format.h"

#include <algorithm>
#include <string_view>

namespace qelt::cli {
namespace {

using batch::Setting;
using batch::SettingKind;

using Row = batch::SettingRow<batch::CommandOptions>;

// Stores one option's value through its field; fails with the usage error.
Outcome<> apply(const Row& option, const std::string& text, ToolOptions& options)
{
    if (const Outcome<> stored = option.field.parse(option.setting, text, options); !stored)
        return Failure{std::string("--") + option.setting.name + ": " + stored.error()};
    return {};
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
    SegmentationSettings& settings = options.job.request.settings;
    applyDefaultSettings(settings);
    bool optionsEnded = false;
    bool amountGiven = false, noiseGiven = false;
    const Row* const amountRow = batch::settingNamed("amount");
    const Row* const noiseRow = batch::settingNamed("noise");
    // The first of --help and --version decides.
    ParseOutcome::Action firstAction = ParseOutcome::Action::Run;
    const auto setFlag = [&](const Row& option) {
        apply(option, "on", options);
        if (firstAction == ParseOutcome::Action::Run)
            firstAction = options.help      ? ParseOutcome::Action::Help
                          : options.version ? ParseOutcome::Action::Version
                                            : ParseOutcome::Action::Run;
    };
    // A list option given again adds to what it was given before.
    std::vector<const Row*> given;
    const auto store = [&](const Row& option, std::string value) {
        if (option.setting.kind == SettingKind::List &&
            std::find(given.begin(), given.end(), &option) != given.end())
            value = option.field.format(option.setting, options) + "," + value;
        given.push_back(&option);
        return apply(option, value, options);
    };
    const auto note = [&](const Row& option) {
        amountGiven = amountGiven || &option == amountRow;
        noiseGiven = noiseGiven || &option == noiseRow;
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
            const Row* option = batch::settingNamed(name);
            if (!option)
                return usageError("unknown option '--" + name + "'");
            if (option->setting.kind == SettingKind::Flag) {
                if (eq != std::string::npos)
                    return usageError("--" + name + " takes no value");
                setFlag(*option);
                continue;
            }
            std::string value;
            if (eq != std::string::npos)
                value = arg.substr(eq + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return usageError("--" + name + " needs a value");
            if (const Outcome<> applied = store(*option, value); !applied)
                return usageError(applied.error());
            note(*option);
            continue;
        }
        // -x, -xv (flags together), -q VALUE or -qVALUE
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const Row* option = batch::settingWithShortName(arg[k]);
            if (!option)
                return usageError(std::string("unknown option '-") + arg[k] + "'");
            if (option->setting.kind == SettingKind::Flag) {
                setFlag(*option);
                continue;
            }
            std::string value;
            if (k + 1 < arg.size())
                value = arg.substr(k + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return usageError(std::string("--") + option->setting.name + " needs a value");
            if (const Outcome<> applied = store(*option, value); !applied)
                return usageError(applied.error());
            note(*option);
            break;
        }
    }
    // --help and --version end the run before it starts.
    if (firstAction != ParseOutcome::Action::Run) {
        outcome.action = firstAction;
        return outcome;
    }
    if (options.images.empty())
        return usageError("no picture given");
    if (std::count(options.images.begin(), options.images.end(), "-") > 1)
        return usageError("'-' (the standard input) can be given only once");
    // The amount's meaning depends on the noise, which may come after it.
    if (const Outcome<> amount = batch::checkAmount(settings.noise, settings.noiseAmount); !amount)
        return usageError("--amount: " + amount.error());
    // An amount without noise, or noise without an amount, changes no pixel.
    if (amountGiven && settings.noise == Noise::None)
        outcome.warnings.push_back("--amount is given without --noise: no noise is added");
    else if (noiseGiven && !amountGiven && settings.noise != Noise::None)
        outcome.warnings.push_back(std::string("--noise ") + batch::nameOf(settings.noise) +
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
    for (const Row& row : batch::settingTable()) {
        const Setting& s = row.setting;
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
