// The extension behind the qelt package: one segmentation of a picture held in memory, the
// picture reader, and the batch layer's whole picture job for dataset runs. Arguments arrive
// already checked for type and range by the package's Python layer; setting names are
// turned into settings here, and the names and defaults come from the batch layer.

#include "batch/json_line.h"
#include "batch/names.h"
#include "batch/picture_inputs.h"
#include "batch/picture_job.h"
#include "batch/run_log.h"
#include "batch/setting_table.h"
#include "run/result_images.h"
#include "run/setting_table.h"
#include "base/row_order.h"
#include "picture/picture_file.h"
#include "base/atomic_file.h"
#include "base/cores.h"
#include "base/outcome.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using qelt::ImageBuffer;

using Picture = py::array_t<std::uint8_t, py::array::c_style>;

// The stages whose seconds segment() reports: a run held in memory reads, exports and
// writes nothing.
constexpr std::array<const char*, 6> kRunStages{"grid", "noise", "merging", "absorption", "occlusions", "painting"};

// A buffer (row 0 the bottom row) copied into an (H, W, 3) array whose row 0 is the top row.
void copyTopRowFirst(const ImageBuffer& buffer, int width, int height, std::uint8_t* out)
{
    qelt::copyRowsTurned(buffer.data(), out, static_cast<std::size_t>(width) * 3, height);
}

// Text from the C++ side as a Python str: bytes that are not UTF-8 (a file name in another
// encoding) become lone surrogates, as os.fsdecode makes them, so os.fsencode gives them back.
py::str text(const std::string& bytes)
{
    PyObject* decoded = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
    if (decoded == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::list texts(const std::vector<std::string>& list)
{
    py::list out;
    for (const std::string& item : list)
        out.append(text(item));
    return out;
}

// What a failure is about, and so which Python exception it becomes.
enum class FailureOf {
    File,   // OSError (FileNotFoundError when nothing has the file's name)
    Value,  // ValueError
};

// Every failure of the extension is raised here, with the message the C++ side gave: it
// names the input and the reason.
[[noreturn]] void raiseFailure(const std::string& reason, FailureOf what, const std::string& file = {})
{
    PyObject* kind = PyExc_ValueError;
    if (what == FailureOf::File) {
        struct stat status {};
        kind = ::lstat(file.c_str(), &status) != 0 && errno == ENOENT ? PyExc_FileNotFoundError : PyExc_OSError;
    }
    PyErr_SetObject(kind, text(reason).ptr());
    throw py::error_already_set();
}

// The value of an outcome, or its failure raised.
template <typename T>
T valueOrRaise(qelt::Outcome<T>&& outcome, FailureOf what, const std::string& file = {})
{
    if (!outcome)
        raiseFailure(outcome.error(), what, file);
    return std::move(outcome.value());
}

// The files named, as a write set; an unknown name is a failure naming it.
qelt::Outcome<qelt::batch::WriteSet> writeSetOf(const std::vector<std::string>& names)
{
    qelt::batch::WriteSet set;
    for (const std::string& name : names)
        if (!set.add(name))
            return qelt::Failure{"write: '" + name + "' is not a known file"};
    return set;
}

// A Python value as the text the setting's field parses: True/False as on/off, a float by
// its repr (which reads back as the same double), a list of names as a comma list.
std::string settingText(const py::handle& value)
{
    if (py::isinstance<py::bool_>(value))
        return value.cast<bool>() ? "on" : "off";
    if (py::isinstance<py::float_>(value))
        return py::repr(value).cast<std::string>();
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        std::string out;
        for (const py::handle item : value)
            out += (out.empty() ? "" : ",") + py::str(item).cast<std::string>();
        return out;
    }
    return py::str(value).cast<std::string>();
}

// Stores keyword arguments through the fields of the table's rows of their names ('_' for
// '-'); an unknown keyword or a refused value is a ValueError naming it.
template <typename Record>
void storeKeywords(const py::dict& keywords, std::span<const qelt::SettingRow<Record>> rows, Record& record)
{
    for (const auto& [key, value] : keywords) {
        std::string name = py::str(key).cast<std::string>();
        const std::string keyword = name;
        std::replace(name.begin(), name.end(), '_', '-');
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const qelt::SettingRow<Record>& r) { return name == r.setting.name; });
        if (row == rows.end())
            raiseFailure(keyword + ": not a setting of a run", FailureOf::Value);
        if (const qelt::Outcome<> stored = row->field.parse(row->setting, settingText(value), record); !stored)
            raiseFailure(keyword + ": " + stored.error(), FailureOf::Value);
    }
}

// The request of a run from the package's keywords (q, connexity, ..., seed, threads), the
// others at their defaults.
qelt::RunRequest requestFrom(const py::dict& settings)
{
    qelt::RunRequest request;
    qelt::applyDefaultSettings(request.settings);
    storeKeywords(settings, qelt::runSettingTable(), request);
    return request;
}

Picture newPicture(int width, int height)
{
    return Picture({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width), py::ssize_t{3}});
}

// A C-ordered (H, W, 3) picture, top row first, in our buffers, which keep the bottom row first.
ImageBuffer bottomRowFirst(const Picture& image)
{
    const int height = static_cast<int>(image.shape(0));
    const std::size_t rowBytes = static_cast<std::size_t>(image.shape(1)) * 3;
    ImageBuffer pixels(rowBytes * static_cast<std::size_t>(height));
    qelt::copyRowsTurned(image.data(), pixels.data(), rowBytes, height);
    return pixels;
}

// The seconds of a run by stage, as the package names the stages.
py::dict stageSeconds(const qelt::StageTimes& times)
{
    const std::array<double, kRunStages.size()> values{times.grid,       times.noise,      times.merging,
                                                       times.absorption, times.occlusions, times.painting};
    py::dict seconds;
    for (std::size_t i = 0; i < kRunStages.size(); ++i)
        seconds[kRunStages[i]] = values[i];
    return seconds;
}

// The arrays segment() gives, made while the interpreter lock is held, with the addresses
// that fill them without it.
struct ResultArrays {
    ResultArrays(int width, int height)
        : labels({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)}),
          segments(newPicture(width, height)), mean(newPicture(width, height)), noisy(newPicture(width, height)),
          labelsOut(labels.mutable_data()), segmentsOut(segments.mutable_data()), meanOut(mean.mutable_data()),
          noisyOut(noisy.mutable_data())
    {
    }

    // The dict segment() gives: these arrays and what the run found.
    py::dict result(const std::vector<qelt::RegionEntry>& ranked, const qelt::StageTimes& seconds,
                    const std::vector<std::string>& warnings, const std::string& log) const
    {
        py::array_t<std::int64_t> sizes(static_cast<py::ssize_t>(ranked.size()));
        auto sizesOut = sizes.mutable_unchecked<1>();
        for (const qelt::RegionEntry& entry : ranked)
            sizesOut(entry.label) = entry.size;
        py::dict out;
        out["labels"] = labels;
        out["regions"] = static_cast<int>(ranked.size());
        out["sizes"] = sizes;
        out["segments"] = segments;
        out["mean"] = mean;
        out["noisy"] = noisy;
        out["seconds"] = stageSeconds(seconds);
        out["warnings"] = py::tuple(texts(warnings));
        out["log"] = text(log);
        return out;
    }

    py::array_t<std::int32_t> labels;
    Picture segments, mean, noisy;
    std::int32_t* labelsOut;
    std::uint8_t *segmentsOut, *meanOut, *noisyOut;
};

// Ctrl-C during a call of several Qs, seen between Qs. While such a call runs on the main
// thread with Python's own SIGINT handler in place (the one that raises KeyboardInterrupt),
// a handler of ours notes the signal and passes it on to Python's; the Q that ends next
// throws Interrupted, no further Q starts, and once the interpreter lock is held again the
// pending signal raises KeyboardInterrupt as it would have after the call.
struct Interrupted {};

std::atomic<bool> g_interrupted{false};
struct sigaction g_pythonSigint {};

extern "C" void noteInterrupt(int signal)
{
    g_interrupted.store(true, std::memory_order_relaxed);
    if (g_pythonSigint.sa_handler != SIG_DFL && g_pythonSigint.sa_handler != SIG_IGN)
        g_pythonSigint.sa_handler(signal);
}

class InterruptWatch {
public:
    // Installs the handler when the call can be interrupted; needs the interpreter lock.
    InterruptWatch()
    {
        if (!PyGILState_Check() || PyThread_get_thread_ident() != mainThread())
            return;
        const py::module_ signal = py::module_::import("signal");
        if (!signal.attr("getsignal")(signal.attr("SIGINT")).is(signal.attr("default_int_handler")))
            return;
        g_interrupted.store(false);
        struct sigaction ours {};
        ours.sa_handler = noteInterrupt;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_ONSTACK;
        installed_ = ::sigaction(SIGINT, &ours, &g_pythonSigint) == 0;
    }
    ~InterruptWatch()
    {
        if (installed_)
            ::sigaction(SIGINT, &g_pythonSigint, nullptr);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Throws Interrupted once Ctrl-C has come during the call.
    void check() const
    {
        if (installed_ && g_interrupted.load(std::memory_order_relaxed))
            throw Interrupted{};
    }

private:
    static unsigned long mainThread()
    {
        static const unsigned long ident =
            py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
        return ident;
    }
    bool installed_ = false;
};

// Runs one picture at the request's Qs (or its one Q) by the batch layer, the couples sorted once, with the
// interpreter lock released; calls each(run) per Q, possibly from several threads at a time.
// Returns the noisy picture (empty without noise) and the shared stages' progress lines.
// Ctrl-C between Qs raises KeyboardInterrupt without the Qs still to come.
std::pair<ImageBuffer, std::string> runAtQs(const Picture& image, const qelt::RunRequest& request, bool paints,
                                            const std::function<void(qelt::batch::PictureRunAtQ&)>& each)
{
    const int height = static_cast<int>(image.shape(0));
    const int width = static_cast<int>(image.shape(1));
    ImageBuffer pixels = bottomRowFirst(image);
    const InterruptWatch watch;
    std::optional<std::pair<ImageBuffer, std::string>> done;
    try {
        py::gil_scoped_release release;
        qelt::batch::RunLog runLog(nullptr);
        const qelt::batch::Paints painted{.segments = paints, .mean = paints};
        ImageBuffer noisy = qelt::batch::runPicture(pixels, width, height, request, painted, runLog.sink(), ".",
                                                    [&](qelt::batch::PictureRunAtQ& run) {
                                                        watch.check();
                                                        each(run);
                                                    });
        if (noisy.empty() && paints)
            noisy = std::move(pixels);
        done.emplace(std::move(noisy), runLog.text());
    } catch (const Interrupted&) {
        // Python's handler raises KeyboardInterrupt; should it not, the call still says why it stopped.
        if (PyErr_CheckSignals() == 0)
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    return std::move(*done);
}

// One run of a C-ordered (H, W, 3) picture, top row first, as the command-line tool runs one
// picture (a fresh random stream started at the seed, no region view, no export): one dict per
// Q of the request, in their order, or one at settings.q when it has none.
py::list segmentEach(const Picture& image, const qelt::RunRequest& request)
{
    const int height = static_cast<int>(image.shape(0));
    const int width = static_cast<int>(image.shape(1));
    const std::size_t count = std::max<std::size_t>(request.qs.size(), 1);

    // Per Q: its arrays and what else the run found.
    struct AtQ {
        ResultArrays arrays;
        std::vector<qelt::RegionEntry> ranked;
        qelt::StageTimes seconds;
        std::vector<std::string> warnings;
        std::string log;
    };
    std::vector<AtQ> found;
    found.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        found.push_back(AtQ{ResultArrays(width, height), {}, {}, {}, {}});
    const auto [noisy, log] = runAtQs(image, request, true, [&](qelt::batch::PictureRunAtQ& run) {
        AtQ& q = found[run.found.index];
        const qelt::Segmentation& segmentation = run.found.segmentation;
        qelt::labelsTopRowFirst(*segmentation.grid, q.arrays.labelsOut);
        copyTopRowFirst(run.segments, width, height, q.arrays.segmentsOut);
        copyTopRowFirst(run.mean, width, height, q.arrays.meanOut);
        q.ranked = segmentation.ranked;
        q.seconds = segmentation.seconds;
        q.warnings = segmentation.warnings;
        q.log = std::move(run.found.log);
    });

    py::list results;
    for (AtQ& q : found) {
        {
            py::gil_scoped_release release;
            copyTopRowFirst(noisy, width, height, q.arrays.noisyOut);
        }
        results.append(q.arrays.result(q.ranked, q.seconds, q.warnings, log + q.log));
    }
    return results;
}

// One run at settings.q.
py::dict segment(const Picture& image, const py::dict& settings)
{
    return segmentEach(image, requestFrom(settings))[0];
}

// What segment() gives, at each of several Qs: one dict per Q, in the order of qs.
py::list segmentMultiq(const Picture& image, const std::vector<double>& qs, const py::dict& settings)
{
    qelt::RunRequest request = requestFrom(settings);
    request.qs = qs;
    return qs.empty() ? py::list() : segmentEach(image, request);
}

// The label arrays of one picture at each of several Qs, (len(qs), H, W), each the labels of a
// segment() run at that Q: the couples are sorted once for all of them and nothing is painted.
// Also says, per Q, why MergeSort was skipped, or None.
py::tuple labelRegionsMultiq(const Picture& image, const std::vector<double>& qs, const py::dict& settings)
{
    qelt::RunRequest request = requestFrom(settings);
    request.qs = qs;
    const int height = static_cast<int>(image.shape(0));
    const int width = static_cast<int>(image.shape(1));
    py::array_t<std::int32_t> labels({static_cast<py::ssize_t>(qs.size()), static_cast<py::ssize_t>(height),
                                      static_cast<py::ssize_t>(width)});
    std::int32_t* labelsOut = labels.mutable_data();
    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::vector<std::string>> warned(qs.size());
    if (!qs.empty())
        runAtQs(image, request, false, [&](qelt::batch::PictureRunAtQ& run) {
        qelt::labelsTopRowFirst(*run.found.segmentation.grid, labelsOut + run.found.index * pixelCount);
        warned[run.found.index] = run.found.segmentation.warnings;
    });
    py::list warnings;
    for (const auto& said : warned)
        warnings.append(said.empty() ? py::object(py::none()) : py::object(text(said.front())));
    return py::make_tuple(labels, py::tuple(warnings));
}

// The picture as the programs read it, top row first; a file that cannot be read raises.
// The path is the name's bytes. What the decoder said goes to showNote, if given, whether or
// not the read succeeded.
Picture readPicture(const py::bytes& path, std::int64_t maxPixels, const std::optional<py::function>& showNote)
{
    const std::string name = path;
    qelt::PictureNotes notes;
    std::optional<qelt::Outcome<qelt::DecodedPicture>> read;
    {
        py::gil_scoped_release release;
        read.emplace(qelt::ReadBitmapFile(name, maxPixels, &notes));
    }
    if (showNote)
        for (const std::string& note : notes)
            (*showNote)(text(note));
    const qelt::DecodedPicture decoded = valueOrRaise(std::move(*read), FailureOf::File, name);
    Picture picture = newPicture(decoded.width, decoded.height);
    copyTopRowFirst(decoded.data, decoded.width, decoded.height, picture.mutable_data());
    return picture;
}

// One picture of a dataset run, exactly as qelt-segment does it: read, segment, write the
// asked files into outDir. Returns whether it succeeded and the tool's JSON line for it.
py::tuple segmentPictureJob(const py::bytes& path, const py::bytes& outDir, const py::dict& settings)
{
    qelt::batch::CommandOptions options;
    qelt::applyDefaultSettings(options.job.request.settings);
    storeKeywords(settings, qelt::batch::settingTable(), options);
    qelt::batch::PictureJob job = std::move(options.job);
    job.path = path;
    job.outDir = outDir;

    qelt::batch::PictureResult result;
    {
        py::gil_scoped_release release;
        result = qelt::batch::segmentPicture(job);
    }
    return py::make_tuple(result.outcome.ok(), text(qelt::batch::pictureJson(result, job)), text(result.log));
}

// The folders of the pictures' files, from the names' bytes.
py::list pictureFolders(const std::vector<py::bytes>& paths, const py::bytes& outDir)
{
    std::vector<std::string> names(paths.begin(), paths.end());
    return texts(qelt::batch::pictureFolders(names, outDir));
}

// Raises ValueError, naming both files, when the pictures' runs would write over one of the
// pictures: the check qelt-segment makes before it runs anything.
void outputOverPictures(const std::vector<py::bytes>& paths, const std::vector<py::bytes>& folders,
                              const std::vector<std::string>& write, bool exportRegions)
{
    if (paths.size() != folders.size())
        raiseFailure("output_over_picture: one folder per picture is needed", FailureOf::Value);
    const qelt::batch::WriteSet written = valueOrRaise(writeSetOf(write), FailureOf::Value);
    std::vector<qelt::batch::PictureJob> jobs(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        jobs[i].path = paths[i];
        jobs[i].outDir = folders[i];
        jobs[i].request.settings.exportRegions = exportRegions ? 1 : 0;
        jobs[i].write = written;
    }
    if (const qelt::Outcome<> spared = qelt::batch::checkNoOutputOverPicture(jobs); !spared)
        raiseFailure(spared.error(), FailureOf::Value);
}

// Every option of a run and of qelt-segment as the batch layer declares it, one dict each.
py::tuple settingTable()
{
    static constexpr const char* kKinds[] = {"number", "whole", "choice", "list", "text", "flag"};
    py::list out;
    for (const auto& entry : qelt::batch::settingTable()) {
        const qelt::Setting& s = entry.setting;
        py::dict row;
        row["name"] = s.name;
        row["short"] = s.shortName ? py::object(py::str(std::string(1, s.shortName))) : py::object(py::none());
        row["metavar"] = s.metavar;
        row["kind"] = kKinds[static_cast<int>(s.kind)];
        row["values"] = py::tuple(py::cast(s.values));
        row["displays"] = py::tuple(py::cast(s.displays));
        row["recorded"] = s.recorded;
        row["lowest"] = s.lowest;
        row["highest"] = s.highest;
        row["default"] = s.defaultValue;
        row["meaning"] = s.meaning;
        row["section"] = s.section;
        row["help"] = py::tuple(py::cast(s.help));
        row["help_template"] = py::tuple(py::cast(s.helpTemplate));
        py::dict fields;
        for (const auto& [field, value] : qelt::helpFields(s))
            fields[py::str(field)] = value;
        row["fields"] = fields;
        out.append(row);
    }
    return py::tuple(out);
}

// The pictures that files and folders (named by their bytes) stand for, as qelt-segment lists
// them; a folder that cannot be taken raises ValueError naming it.
py::list listPictures(const std::vector<py::bytes>& paths, bool recursive, const std::string& subfolders)
{
    const std::vector<std::string> names(paths.begin(), paths.end());
    return texts(valueOrRaise(qelt::batch::listPictures(names, recursive, subfolders), FailureOf::Value).pictures);
}

// The amounts each noise takes, lowest and highest, by the noise's name.
py::dict amountRanges()
{
    py::dict ranges;
    for (std::size_t i = 0; i < qelt::batch::kNoiseNames.size(); ++i) {
        const qelt::batch::AmountRange range = qelt::batch::amountRange(static_cast<qelt::Noise>(i));
        ranges[qelt::batch::kNoiseNames[i]] = py::make_tuple(range.lowest, range.highest, range.meaning);
    }
    return ranges;
}

template <std::size_t N>
py::tuple names(const std::array<const char*, N>& list)
{
    py::list out;
    for (const char* name : list)
        out.append(name);
    return py::tuple(out);
}

}  // namespace

PYBIND11_MODULE(_qelt, m)
{
    m.doc() = "The compiled core of qelt; use the functions of the qelt package instead.";
    // A worker ended by SIGTERM leaves no temporary file of a picture it was writing.
    qelt::removeTemporaryFilesOnTermination();
    m.def("segment", &segment, py::arg("image"), py::arg("settings"),
          "Segment a C-ordered (H, W, 3) uint8 picture; settings: the run's keywords of SETTINGS (q, connexity, ..., "
          "seed, threads), the others at their defaults.");
    m.def("segment_multiq", &segmentMultiq, py::arg("image"), py::arg("qs"), py::arg("settings"),
          "What segment gives, as a list of dicts, at each Q of a C-ordered (H, W, 3) uint8 picture, sorting its "
          "couples once.");
    m.def("label_regions_multiq", &labelRegionsMultiq, py::arg("image"), py::arg("qs"), py::arg("settings"),
          "The (len(qs), H, W) labels of a C-ordered (H, W, 3) uint8 picture at each Q, sorting its couples once, "
          "and per Q why MergeSort was skipped or None.");
    m.def("read_picture", &readPicture, py::arg("path"), py::arg("max_pixels"), py::arg("show_note") = py::none(),
          "Read a picture file named by its bytes as an (H, W, 3) array; OSError (FileNotFoundError) names the "
          "file and the reason. show_note(text) is called with each of the decoder's notes.");
    m.def("segment_picture", &segmentPictureJob, py::arg("path"), py::arg("out_dir"), py::arg("settings"),
          "Segment one picture file (named by its bytes) as qelt-segment does and write its files, with the "
          "keywords of SETTINGS (the run's, region, write, max_pixels), the others at their defaults: "
          "(ok, JSON line, the decoder's notes and the run's progress lines).");
    m.def("picture_folders", &pictureFolders, py::arg("paths"), py::arg("out_dir"),
          "The folder of each picture's files under out_dir (names as bytes), as qelt-segment names them for "
          "several pictures.");
    m.def("output_over_picture", &outputOverPictures, py::arg("paths"), py::arg("folders"), py::arg("write"),
          py::arg("export_regions"),
          "Raises ValueError, naming both files, when the runs of the pictures (names as bytes) into their "
          "folders would write over one of the pictures.");
    m.def("list_pictures", &listPictures, py::arg("paths"), py::arg("recursive"), py::arg("subfolders") = "",
          "The pictures that files and folders (names as bytes) stand for, as qelt-segment lists them; a folder "
          "that cannot be taken raises ValueError naming it (and, for one without pictures, that the caller's "
          "way to take subfolders, `subfolders`, takes them too).");
    m.attr("PICTURE_SUFFIXES") = names(qelt::batch::kPictureSuffixes);
    m.attr("AMOUNT_RANGES") = amountRanges();
    m.attr("SUMMARY_FILE_NAME") = qelt::batch::kSummaryFileName;
    m.attr("CONNEXITIES") = names(qelt::batch::kConnexityNames);
    m.attr("NOISES") = names(qelt::batch::kNoiseNames);
    m.attr("OCCLUSIONS") = names(qelt::batch::kOcclusionNames);
    m.attr("WRITABLE") = names(qelt::batch::kWritableNames);
    m.attr("STAGES") = names(qelt::batch::kStageNames);
    // The defaults of a run and of its files, by keyword: the values the table's fields hold
    // in a fresh record.
    py::dict defaultSettings;
    for (const auto& row : qelt::batch::settingTable()) {
        const qelt::Setting& setting = row.setting;
        if (!setting.recorded && setting.kind == qelt::SettingKind::Flag)
            continue;
        std::string keyword = setting.name;
        std::replace(keyword.begin(), keyword.end(), '-', '_');
        py::object value;
        switch (setting.kind) {
        case qelt::SettingKind::Number: value = py::float_(std::stod(setting.defaultValue)); break;
        case qelt::SettingKind::Whole: value = py::int_(std::stoll(setting.defaultValue)); break;
        case qelt::SettingKind::Flag: value = py::bool_(setting.defaultValue == "on"); break;
        case qelt::SettingKind::List: value = py::tuple(py::cast(qelt::batch::CommandOptions{}.job.write.names())); break;
        case qelt::SettingKind::Choice:
        case qelt::SettingKind::Text: value = py::str(setting.defaultValue); break;
        }
        defaultSettings[py::str(keyword)] = value;
    }
    m.attr("DEFAULTS") = defaultSettings;
    m.attr("MAX_PICTURE_PIXELS") = qelt::kMaxPicturePixels;
    m.attr("MAX_THREADS") = qelt::batch::kMaxThreads;
    m.def("usable_cores", &qelt::usableCores,
          "The cores this process may use: those of its affinity mask, within its cgroup's CPU quota; at least 1. "
          "What 0 threads or 0 workers stand for.");
    m.attr("LARGEST_REGIONS") = qelt::kLargestRegions;
    m.attr("RUN_STAGES") = names(kRunStages);
    m.attr("SETTINGS") = settingTable();
    // The project's version, the one qelt-segment --version prints.
    m.attr("VERSION") = QELT_VERSION;
}
