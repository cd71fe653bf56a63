/*
 * Builds the list of options from which each option's text is parsed, printed back and looked up
 * by name. A row pairs a setting's description with a parse and a format function, and every row
 * works on one CommandOptions: the run's rows are redirected to job.request, the file rows to job,
 * and the rest to the options themselves. The row of Q is wrapped so that it also takes a comma
 * list. The tables are built once, on first use, and the lookups return pointers into the finished
 * table.
 */
#include "batch/setting_table.h"

#include "batch/names.h"
#include "picture/picture_file.h"

#include <algorithm>
#include <limits>

namespace qelt::batch {
namespace {

// Upper bound for the rows whose value lands in an int and that have no tighter limit of their
// own.
constexpr long long kIntMost = std::numeric_limits<int>::max();

// The files to write, a comma list of kWritableNames.
SettingField<CommandOptions> writeField()
{
    // Each call starts from an empty set, so a list replaces the default and whatever an earlier
    // call chose. Names from several lists are kept together only if they arrive as one list. On
    // an unknown name the names before it are already in the set when the failure returns.
    return {[](const Setting& s, std::string_view text, CommandOptions& options) -> Outcome<> {
                WriteSet& set = options.job.write;
                set = {};
                // For "mean,labels" the first pass finds the comma at 4, takes "mean" and moves
                // start to 5; the second finds no comma, takes "labels" and returns. An empty
                // item, as after a trailing comma, is handed to add like any other name.
                for (std::size_t start = 0;;) {
                    const std::size_t comma = text.find(',', start);
                    const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos
                                                                                                  : comma - start);
                    if (!set.add(item))
                        return Failure{std::string("'").append(item).append("' is not ").append(s.meaning)};
                    if (comma == std::string_view::npos)
                        return {};
                    start = comma + 1;
                }
            },
            [](const Setting&, const CommandOptions& options) {
                // The names come out in the set's own order, not in the order they were typed.
                std::string out;
                for (const std::string& name : options.job.write.names())
                    out += (out.empty() ? "" : ",") + name;
                return out;
            }};
}

// A field of each picture's job.
template <auto Member>
SettingRow<CommandOptions> jobRow(Setting setting)
{
    // The accessor is generic and returns a reference, so the same lambda serves parse, which
    // changes the options, and format, which sees them const.
    return {std::move(setting), lifted<CommandOptions>(fieldOf<Member>(), [](auto& o) -> auto& { return o.job; })};
}

// A field of CommandOptions itself, which needs no redirection to an inner object.
template <auto Member>
SettingRow<CommandOptions> commandRow(Setting setting)
{
    return {std::move(setting), fieldOf<Member>()};
}

// The rows of the files and the commands, in the order the JSON line names the recorded ones.
std::vector<SettingRow<CommandOptions>> makeOwnRows()
{
    // settingTable() groups rows by the text of their section, so a different spelling would open
    // a section of its own.
    const char* output = "Output";
    const char* running = "Running";
    using K = SettingKind;
    using C = CommandOptions;
    std::vector<SettingRow<CommandOptions>> own{
        jobRow<&PictureJob::outDir>({"out-dir", 'o', "DIR", K::Text, {}, {}, 0, 0, output,
                                     {"folder of the results (default: the current folder); with",
                                      "several pictures, or a FOLDER's, each picture's files go to",
                                      "DIR/<stem>/, numbered on (DIR/<stem>-2/, ...) for pictures",
                                      "sharing a stem ('-' has the stem stdin)"},
                                     false, "a folder name"}),
        {{"write", 'w', "LIST", K::List, {kWritableNames.begin(), kWritableNames.end()}, {}, 0, 0, output,
          {"comma list of {list};", "several -w write all they name (default {default}):",
           "  segments     segments.png, every region in a colour of its own",
           "  mean         mean.png, every pixel in its region's mean colour",
           "  noisy        noisy.png, the picture as it was segmented",
           "  region       region.png, the region of rank --region",
           "  labels       labels.npy, int32 array (height, width) of region numbers",
           "  labels-png   labels.png, the same as a 16-bit greyscale PNG (refused,",
           "               naming the label, past 65536 regions: take labels-tiff)",
           "  labels-tiff  labels.tif, the same as a 32-bit greyscale TIFF",
           "  boundaries   boundaries.png, the picture with its regions' boundaries",
           "               in yellow",
           "  sheet        sheet.png, each Q's segments side by side in the order of",
           "               the Qs, each under its Q (beside the Qs' folders)"}},
         writeField()},
        jobRow<&PictureJob::chosenRegion>({"region", 0, "RANK", K::Whole, {}, {}, 0, kIntMost, output,
                                           {"size rank of the region in region.png, 0 the largest (default {default})"},
                                           true}),
        commandRow<&C::recursive>({"recursive", 'r', "", K::Flag, {}, {}, 0, 0, running,
                                   {"a FOLDER's subfolders too (links to folders are not followed)"}}),
        commandRow<&C::jobs>({"jobs", 'j', "N", K::Whole, {}, {}, 0, kIntMost, running,
                              {"pictures segmented at once, 0 for one per core this process may",
                               "use: those of its affinity mask, within its CPU quota (default {default})"}}),
        jobRow<&PictureJob::maxPixels>({"max-pixels", 0, "N", K::Whole, {}, {}, 1, kMaxPicturePixels, running,
                                        {"refuse pictures of more than N pixels, from their headers,",
                                         "before reading them (default and most {highest})"}}),
        commandRow<&C::json>({"json", 0, "", K::Flag, {}, {}, 0, 0, running,
                              {"one JSON object per picture per line on standard output"}}),
        commandRow<&C::verbose>({"verbose", 'v', "", K::Flag, {}, {}, 0, 0, running,
                                 {"the decoder's notes and the segmentation's progress", "lines on standard error"}}),
        commandRow<&C::help>({"help", 'h', "", K::Flag, {}, {}, 0, 0, running, {"this text"}}),
        commandRow<&C::version>({"version", 0, "", K::Flag, {}, {}, 0, 0, running, {"the program's version"}}),
    };
    // The default texts are formatted from freshly made options, so they follow the member
    // initialisers: jobs gives "1" from kDefaultJobs. Changing an initialiser changes the default
    // shown, with no edit to the rows.
    const CommandOptions fresh{};
    for (SettingRow<CommandOptions>& row : own)
        completeSetting(row.setting, row.field.format(row.setting, fresh));
    return own;
}

// Q as the tool takes it: one value, which is the run's Q, or a comma list of several,
// each checked as the one value is, segmented from one sort into a folder each (the tool's
// --help says so in its opening lines, as the Python commands take one Q or sweep their own).
SettingRow<CommandOptions> severalQsRow(const SettingRow<RunRequest>& one)
{
    // The description is kept as the run declares it; only the two functions are replaced. Each
    // captures a copy of the run's own function, so the new row does not depend on the lifetime of
    // the one passed in.
    SettingRow<CommandOptions> row{one.setting, {}};
    row.field.parse = [parse = one.field.parse](const Setting& s, std::string_view text,
                                                CommandOptions& options) -> Outcome<> {
        RunRequest& request = options.job.request;
        // An empty qs means that settings.q alone counts, so a single value must clear a list set
        // earlier.
        if (text.find(',') == std::string_view::npos) {
            request.qs.clear();
            return parse(s, text, request);
        }
        std::vector<double> qs;
        // "16,0.5" is parsed as 16 and then 0.5, giving qs {16, 0.5} and settings.q 16.
        for (std::size_t start = 0;;) {
            const std::size_t comma = text.find(',', start);
            const std::string_view item =
                text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
            // Items are parsed into a copy, so a bad or repeated one leaves the request as it was;
            // only the copy's Q is used.
            RunRequest scratch = request;
            if (const Outcome<> parsed = parse(s, item, scratch); !parsed)
                return parsed;
            // Compared as numbers, not as text, so two spellings of one value count as a repeat.
            // Each Q has a folder named after it, which a repeat would share.
            if (std::find(qs.begin(), qs.end(), scratch.settings.q) != qs.end())
                return Failure{"Q " + numberText(scratch.settings.q) + " is given twice"};
            qs.push_back(scratch.settings.q);
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
        // Reached only when every item has passed. The loop cannot end before adding a value, so
        // front() has an element.
        request.qs = std::move(qs);
        request.settings.q = request.qs.front();
        return {};
    };
    row.field.format = [format = one.field.format](const Setting& s, const CommandOptions& options) {
        const RunRequest& request = options.job.request;
        // Mirrors the parsing: without a list the run's own format prints settings.q, otherwise
        // the Qs are joined in the order given.
        if (request.qs.empty())
            return format(s, request);
        std::string out;
        for (const double q : request.qs)
            out.append(out.empty() ? "" : ",").append(numberText(q));
        return out;
    };
    return row;
}

std::vector<SettingRow<CommandOptions>> makeTable()
{
    // The run's rows go in first, which puts them ahead of the file rows wherever both share a
    // section.
    std::vector<SettingRow<CommandOptions>> table;
    for (const SettingRow<RunRequest>& row : runSettingTable())
        table.push_back(std::string_view(row.setting.name) == "q"
                            ? severalQsRow(row)
                            : SettingRow<CommandOptions>{row.setting, lifted<CommandOptions>(row.field, [](auto& o) -> auto& {
                                                             return o.job.request;
                                                         })});
    // These are copies, so a row here and its twin in fileSettingTable() are different objects at
    // different addresses.
    for (const SettingRow<CommandOptions>& row : fileSettingTable())
        table.push_back(row);
    // By sections, in the order of their first rows; within a section, in the order above.
    std::vector<std::string_view> sections;
    for (const SettingRow<CommandOptions>& row : table)
        if (std::find(sections.begin(), sections.end(), row.setting.section) == sections.end())
            sections.push_back(row.setting.section);
    // The section is always found, since the list was collected from these same rows.
    const auto sectionIndex = [&](const SettingRow<CommandOptions>& row) {
        return std::find(sections.begin(), sections.end(), row.setting.section) - sections.begin();
    };
    // The sort must be stable to keep the order within a section. Sections A, B, A, C, B get the
    // indexes 0, 1, 0, 2, 1 and end as A, A, B, B, C, with both As and both Bs in their earlier
    // order.
    std::stable_sort(table.begin(), table.end(),
                     [&](const auto& a, const auto& b) { return sectionIndex(a) < sectionIndex(b); });
    return table;
}

}  // namespace

// The vector is made on the first call and not changed afterwards, so the span stays valid until
// the program's statics are destroyed.
std::span<const SettingRow<CommandOptions>> fileSettingTable()
{
    static const std::vector<SettingRow<CommandOptions>> rows = makeOwnRows();
    return rows;
}

// makeTable() must not call this function or the lookups below, because re-entering a static's
// initialisation is undefined; it takes its rows from fileSettingTable(), which has a static of
// its own.
std::span<const SettingRow<CommandOptions>> settingTable()
{
    static const std::vector<SettingRow<CommandOptions>> table = makeTable();
    return table;
}

// The whole name must match, without leading dashes; an abbreviation is not recognised. The
// pointer refers to the shared table and is not the caller's to free.
const SettingRow<CommandOptions>* settingNamed(std::string_view name)
{
    for (const SettingRow<CommandOptions>& row : settingTable())
        if (name == row.setting.name)
            return &row;
    return nullptr;
}

const SettingRow<CommandOptions>* settingWithShortName(char shortName)
{
    // Rows without a short name hold 0, as region and json do, so asking for 0 must not match the
    // first of them.
    for (const SettingRow<CommandOptions>& row : settingTable())
        if (shortName != 0 && row.setting.shortName == shortName)
            return &row;
    return nullptr;
}

}  // namespace qelt::batch
