/*
 * Settles which pictures a run reads and checks, before it starts, that it will not write over
 * them. listPictures turns names into picture paths, reading folders through picturesIn and
 * sorting what each yields. checkNoOutputOverPicture then builds the paths the jobs would write
 * and compares them with the pictures by device and inode, so that links and different spellings
 * of one path are seen as the same file. It reads the file system as it is at the time of the
 * call, so it has to run before the first job writes.
 */
#include "batch/picture_inputs.h"

#include "batch/names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace qelt::batch {
namespace {

namespace fs = std::filesystem;

// The files of kWritableNames, in that order, as a picture's run names them.
constexpr std::array<const char*, 9> kResultFileNames{"segments.png", "mean.png",   "noisy.png",
                                                      "region.png",   "labels.npy", "labels.png",
                                                      "labels.tif",   "boundaries.png", "sheet.png"};

// extension() keeps its dot, so "A.PNG" is looked up as ".png".
bool hasPictureSuffix(const fs::path& name)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // from 0x80 up would be as a signed char.
    std::string suffix = name.extension().string();
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kPictureSuffixes.begin(), kPictureSuffixes.end(), suffix) != kPictureSuffixes.end();
}

// Only the last part of the path is tested, so a folder that lies inside a hidden one can still be
// listed when it is named directly.
bool isHidden(const fs::path& name) { return name.filename().string().starts_with('.'); }

// A region file's name, as regionFileName makes it: "QELT-Region" and two or more digits, ".tif".
bool isRegionFileName(const std::string& name)
{
    // The shortest name accepted has 11 + 2 + 4 = 17 characters, as "QELT-Region07.tif". Testing
    // the size first also keeps the subtraction below from wrapping round.
    constexpr std::string_view head = "QELT-Region", tail = ".tif";
    if (name.size() < head.size() + 2 + tail.size() || !name.starts_with(head) || !name.ends_with(tail))
        return false;
    const std::string_view digits = std::string_view(name).substr(head.size(), name.size() - head.size() - tail.size());
    return std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The picture files in a folder, and with `recursive` in its subfolders (links to folders
// are not followed); the reason, naming the folder, when one cannot be read.
Outcome<> picturesIn(const fs::path& folder, bool recursive, std::vector<fs::path>& found)
{
    // Holds a failure to open the folder or to step to the next entry, both of which end the loop
    // and are reported after it. The subfolders are gathered first and entered once this folder
    // has been read, so the recursion does not hold a chain of open folders.
    std::error_code ec;
    std::vector<fs::path> subfolders;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (isHidden(path))
            continue;
        // Kept apart from ec: an entry whose kind cannot be found out, say one deleted meanwhile,
        // is passed over and the listing goes on. A link to a regular file is taken, as
        // is_regular_file follows links.
        std::error_code kindError;
        if (recursive && it->is_directory(kindError) && !it->is_symlink(kindError))
            subfolders.push_back(path);
        else if (hasPictureSuffix(path) && it->is_regular_file(kindError))
            found.push_back(path);
    }
    if (ec)
        return Failure{folder.string() + ": the folder cannot be read (" + ec.message() + ")"};
    for (const fs::path& subfolder : subfolders)
        if (Outcome<> listed = picturesIn(subfolder, recursive, found); !listed)
            return listed;
    return {};
}

// A file as the system knows it, whatever its name.
struct FileIdentity {
    // An inode number is unique only within its device, so both are compared.
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file a path names (following links), or for '-' of the standard
// input, if there is one.
std::optional<FileIdentity> identityOf(const std::string& path)
{
    // Any failure gives no identity, above all the usual case of an output that does not exist
    // yet.
    struct stat status {};
    if ((path == "-" ? ::fstat(STDIN_FILENO, &status) : ::stat(path.c_str(), &status)) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

}  // namespace

Outcome<PictureList> listPictures(const std::vector<std::string>& names, bool recursive, const std::string& subfolders)
{
    PictureList list;
    for (const std::string& name : names) {
        std::error_code ec;
        // A name that does not exist is not a directory either, so it is passed on as a picture
        // and not refused here.
        if (name == "-" || !fs::is_directory(name, ec)) {
            list.pictures.push_back(name);
            continue;
        }
        list.fromFolder = true;
        std::vector<fs::path> found;
        if (Outcome<> listed = picturesIn(name, recursive, found); !listed)
            return Failure{listed.error()};
        // Tested for each folder on its own: one folder without pictures fails the whole list,
        // even if other names gave some.
        if (found.empty())
            return Failure{name + ": the folder holds no picture file (" + joinedNames(kPictureSuffixes) + ")" +
                           (subfolders.empty() || recursive ? "" : "; " + subfolders + " takes its subfolders too")};
        // Sorting is within one folder, so the order of the names given is kept. Paths compare
        // part by part: "a/z.png" comes before "a-b/c.png", though as plain strings they would
        // sort the other way. A picture reached by two names is listed twice.
        std::sort(found.begin(), found.end());
        for (const fs::path& path : found)
            list.pictures.push_back(path.string());
    }
    return list;
}

Outcome<> checkNoOutputOverPicture(const std::vector<PictureJob>& jobs)
{
    // The pictures of all jobs are gathered before any output is looked at, since the first job
    // may write over the picture of the last. A picture without an identity is left out, as there
    // is no file to replace.
    std::vector<std::pair<FileIdentity, std::string>> pictures;
    for (const PictureJob& job : jobs)
        if (const auto identity = identityOf(job.path))
            pictures.emplace_back(*identity, job.path);
    const auto notAPicture = [&](const std::string& output) -> Outcome<> {
        const auto identity = identityOf(output);
        if (!identity)
            return {};
        for (const auto& [picture, path] : pictures)
            if (picture == *identity)
                return Failure{output + " would replace the picture " + path + " (the same file); nothing was run"};
        return {};
    };

    for (const PictureJob& job : jobs) {
        const fs::path folder(job.outDir);
        const auto inFolder = [&](const fs::path& name) {
            return job.outDir == "." ? name.string() : (folder / name).string();
        };
        const std::vector<std::string> written = job.write.names();
        // Each Q's files in its folder; the sheet of the Qs beside them.
        for (const std::string& qFolder : resultFolders(job))
            for (std::size_t i = 0; i < kWritableNames.size(); ++i)
                if (std::find(written.begin(), written.end(), kWritableNames[i]) != written.end()) {
                    // The sheet lies in the job's own folder, the other files in that of their Q.
                    // The string_view makes this a comparison of text, not of pointers. The bare
                    // name for "." matches the paths fileIn makes when the job runs.
                    const std::string& in = std::string_view(kWritableNames[i]) == "sheet" ? job.outDir : qFolder;
                    if (Outcome<> spared = notAPicture(in == "." ? std::string(kResultFileNames[i])
                                                                 : (fs::path(in) / kResultFileNames[i]).string());
                        !spared)
                        return spared;
                }
        if (job.request.settings.exportRegions != 1)
            continue;
        // If the output folder does not exist yet, ec is set and the loop does not run: there are
        // no region files in it to be replaced.
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (isRegionFileName(it->path().filename().string()))
                if (Outcome<> spared = notAPicture(inFolder(it->path().filename())); !spared)
                    return spared;
    }
    return {};
}

}  // namespace qelt::batch
