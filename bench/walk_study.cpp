// What a parallel merging walk could gain, measured on pictures: the share of couples that
// are no-ops when their turn comes (both pixels already in one region), merges and refusals;
// the share of couples with key 0; how many no-ops a look-ahead running d couples ahead of the
// walk would find; and, for windows of w couples handled by deterministic reservations, the
// rounds, the roots looked up per couple and the couples committed per round.
// With --time, instead: the walk itself (sorted once) timed with 1, 2, 4, 8 and 15 threads,
// alternately, best of 5: wall time, the calling thread's processor time (it walks the first
// band, and on 2 threads the couples the bands leave for later too) and the whole process's.
// Usage: walk_study [--time [--threads N,...]] [--enlarge] PICTURE... (--enlarge: also each
// enlarged to 2048 x 2048 and 4096 x 4096; --threads N,...: time the walk on these numbers of
// threads instead)
#include "engine/couples.h"
#include "engine/merging.h"
#include "engine/pixel_grid.h"
#include "picture/picture_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace qelt;

// The picture enlarged bilinearly to side x side.
std::vector<std::uint8_t> enlarged(const std::uint8_t* rgb, int w, int h, int side)
{
    // Pixel centres of both pictures are lined up: output row y samples source position (y + 0.5)
    // * h / side - 0.5. With h = 512 and side = 2048, row 2 samples 0.125, a blend of rows 0 and 1
    // with weight 0.125 on row 1. Row 0 would sample -0.375, so the position is clamped to 0.
    std::vector<std::uint8_t> out(std::size_t(side) * side * 3);
    for (int y = 0; y < side; ++y) {
        const double fy = std::max(0.0, (y + 0.5) * h / side - 0.5);
        // The last source row has no row below it, so y1 falls back to y0 there and the blend
        // gives that row unchanged.
        const int y0 = std::min(int(fy), h - 1), y1 = std::min(y0 + 1, h - 1);
        const double ty = fy - y0;
        for (int x = 0; x < side; ++x) {
            const double fx = std::max(0.0, (x + 0.5) * w / side - 0.5);
            const int x0 = std::min(int(fx), w - 1), x1 = std::min(x0 + 1, w - 1);
            const double tx = fx - x0;
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int yy, int xx) { return double(rgb[(std::size_t(yy) * w + xx) * 3 + c]); };
                const double v = (1 - ty) * ((1 - tx) * at(y0, x0) + tx * at(y0, x1)) + ty * ((1 - tx) * at(y1, x0) + tx * at(y1, x1));
                // Adding 0.5 makes the truncating conversion round to nearest; the cap keeps 255.5
                // within a byte.
                out[(std::size_t(y) * side + x) * 3 + c] = std::uint8_t(std::min(255.0, v + 0.5));
            }
        }
    }
    return out;
}

// Union by size with the time of each link, without path compression.
struct TimedForest {
    std::vector<std::int32_t> up;  // parent, or -size
    // Position in the sorted list of the couple that hung this node under its parent; -1 while the
    // node is a root.
    std::vector<std::int64_t> time;
    // Kept up to date for roots only; a node's entry goes stale once it is hung under another.
    std::vector<ColourSums> sums;
    std::uint32_t root(std::uint32_t x) const
    {
        // Links are never shortened, because joined() needs them as the merges made them. Hanging
        // the smaller tree under the larger keeps the paths logarithmic in the region size.
        while (up[x] >= 0)
            x = std::uint32_t(up[x]);
        return x;
    }
    // When x and y were joined (the largest link time on their paths to the common root).
    std::int64_t joined(std::uint32_t x, std::uint32_t y) const
    {
        // Both pixels must already share a root. If x was linked to r at time 5 and y to r at time
        // 9, the paths are x,r and y,r; dropping the shared r leaves times 5 and 9, so the answer
        // is 9.
        std::int64_t t = -1;
        std::vector<std::uint32_t> px, py;
        for (std::uint32_t a = x;; a = std::uint32_t(up[a])) { px.push_back(a); if (up[a] < 0) break; }
        for (std::uint32_t a = y;; a = std::uint32_t(up[a])) { py.push_back(a); if (up[a] < 0) break; }
        std::size_t i = px.size(), j = py.size();
        // The paths are compared from the root end down to where they part. Links above the
        // meeting node are left out, since they joined the pair to other regions later and would
        // make the answer too large.
        while (i > 0 && j > 0 && px[i - 1] == py[j - 1]) { --i; --j; }
        for (std::size_t k = 0; k < i; ++k) t = std::max(t, time[px[k]]);
        for (std::size_t k = 0; k < j; ++k) t = std::max(t, time[py[k]]);
        return t;
    }
};

// Walks the sorted couples one by one as the reference, noting which of them merge, then replays
// the same list with reservations for several window sizes and compares the decisions.
void study(const std::string& name, const std::uint8_t* rgb, int w, int h)
{
    PixelGrid grid;
    RandomStream random;
    buildPixelGrid(rgb, grid, w, h, random, 1);
    const SortedCouples list = buildSortedCouples(grid, Connexity::Planar, {}, 1);
    const std::size_t n = list.count();
    const std::size_t pixels = grid.pixelCount();
    MergeTest test(w, h, 32.0);

    TimedForest f;
    f.up.assign(pixels, -1);
    f.time.assign(pixels, -1);
    f.sums.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        f.sums[i] = grid.sums[i];
    std::size_t noops = 0, merges = 0, zero = 0, zeroMerges = 0;
    const std::size_t lags[] = {16, 256, 4096, 65536};
    std::size_t found[4] = {};
    // The reference decision for each couple, read again by the window replays below.
    std::vector<std::uint8_t> merged(n, 0);
    for (std::size_t p = 0; p < n; ++p) {
        std::uint32_t u, v;
        couplePixels(list, list.code[p], u, v);
        zero += list.key[p] == 0;
        std::uint32_t a = f.root(u), b = f.root(v);
        if (a == b) {
            ++noops;
            const std::int64_t t = f.joined(u, v);
            // A look-ahead of d couples sees the merges of couples before p - d, hence the strict
            // comparison. For a pair joined at 100 and met again at 400, lags 16 and 256 count
            // (356 < 400) but 4096 does not.
            for (int l = 0; l < 4; ++l)
                found[l] += t + std::int64_t(lags[l]) < std::int64_t(p);
            continue;
        }
        if (!test.accepts(-std::int64_t(f.up[a]), f.sums[a], -std::int64_t(f.up[b]), f.sums[b]))
            continue;
        ++merges;
        merged[p] = 1;
        zeroMerges += list.key[p] == 0;
        // Sizes are stored negated, so the smaller value is the larger region. With up[a] = -5 and
        // up[b] = -2 the two swap, and b, the survivor, ends at -7.
        if (f.up[a] < f.up[b]) std::swap(a, b);
        // The size has to be added before the next line overwrites it with the parent link.
        f.up[b] += f.up[a];
        f.up[a] = std::int32_t(b);
        f.time[a] = std::int64_t(p);
        RegionSums::addTo(f.sums[b], f.sums[a]);
    }
    std::printf("%s %dx%d: %zu couples; no-ops %.1f%%, merges %.1f%%, refused %.1f%%; key 0 %.1f%% of couples (%.1f%% of merges)\n",
                name.c_str(), w, h, n, 100.0 * noops / n, 100.0 * merges / n, 100.0 * (n - noops - merges) / n,
                100.0 * zero / n, 100.0 * zeroMerges / std::max<std::size_t>(merges, 1));
    std::printf("  look-ahead: no-ops already settled d couples before their turn:");
    for (int l = 0; l < 4; ++l)
        std::printf(" d=%zu %.1f%%", lags[l], 100.0 * found[l] / std::max<std::size_t>(noops, 1));
    std::printf(" of the no-ops\n");

    // Deterministic reservations over windows of the pending couples.
    for (std::size_t window : {256u, 1024u, 4096u, 16384u}) {
        // Every window size starts again from single pixels, with sums taken from the grid because
        // those in f were accumulated by the reference walk.
        std::vector<std::int32_t> up(pixels, -1);
        std::vector<ColourSums> sums(f.sums.size());
        for (std::size_t i = 0; i < pixels; ++i)
            sums[i] = grid.sums[i];
        // For each root, the earliest pending couple that touches it; UINT32_MAX means none.
        std::vector<std::uint32_t> reserve(pixels, UINT32_MAX);
        auto root = [&](std::uint32_t x) {
            std::uint32_t r = x;
            while (up[r] >= 0) r = std::uint32_t(up[r]);
            // This forest needs no link times, so the path can be compressed: a second pass points
            // every node on it straight at the root.
            while (up[x] >= 0) { const std::uint32_t nx = std::uint32_t(up[x]); up[x] = std::int32_t(r); x = nx; }
            return r;
        };
        std::vector<std::uint32_t> pending, next;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> roots;
        std::size_t taken = 0, rounds = 0, lookups = 0, mismatches = 0;
        while (taken < n || !pending.empty()) {
            // Couples held back keep their order and new ones have larger indices, so pending
            // stays ascending and nothing earlier than its contents is left undecided outside it.
            while (pending.size() < window && taken < n)
                pending.push_back(std::uint32_t(taken++));
            ++rounds;
            roots.resize(pending.size());
            // All roots are found and reserved before any merge of this round, so the reservations
            // do not depend on the order within the window.
            for (std::size_t k = 0; k < pending.size(); ++k) {
                std::uint32_t u, v;
                couplePixels(list, list.code[pending[k]], u, v);
                const std::uint32_t a = root(u), b = root(v);
                // Finding both roots of a couple counts as one lookup, so 1.00 per couple would
                // mean that none had to be retried.
                lookups += 1;
                roots[k] = {a, b};
                if (a != b) {
                    reserve[a] = std::min(reserve[a], pending[k]);
                    reserve[b] = std::min(reserve[b], pending[k]);
                }
            }
            next.clear();
            for (std::size_t k = 0; k < pending.size(); ++k) {
                std::uint32_t a = roots[k].first, b = roots[k].second;
                const std::uint32_t p = pending[k];
                if (a == b)
                    continue;
                // A couple is decided only if it holds both its roots; otherwise an earlier couple
                // may still change one of the regions. With couples 10 (A,B), 11 (B,C) and 12
                // (D,E), 10 and 12 are decided now and 11 waits. The earliest couple with two
                // distinct roots holds both, so every round makes progress.
                if (reserve[a] != p || reserve[b] != p) {
                    next.push_back(p);
                    continue;
                }
                // The roots found in the first pass still hold here, as only the couple holding a
                // root may change it.
                const bool ok = test.accepts(-std::int64_t(up[a]), sums[a], -std::int64_t(up[b]), sums[b]);
                mismatches += ok != bool(merged[p]);
                if (!ok)
                    continue;
                if (up[a] < up[b]) std::swap(a, b);
                up[b] += up[a];
                up[a] = std::int32_t(b);
                RegionSums::addTo(sums[b], sums[a]);
            }
            // Only the entries touched in this round are cleared, so the cost follows the window
            // and not the picture. The saved roots are used because the merges have changed the
            // links since.
            for (std::size_t k = 0; k < pending.size(); ++k) {
                reserve[roots[k].first] = UINT32_MAX;
                reserve[roots[k].second] = UINT32_MAX;
            }
            pending.swap(next);
        }
        std::printf("  window %5zu: %zu rounds, %.2f lookups per couple, %.0f couples per round, %zu decisions differ\n",
                    window, rounds, double(lookups) / n, double(n) / rounds, mismatches);
    }
}

// Used for differences between two readings of the same clock.
double clockSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The thread counts that --time walks with: 1, 2, 4, 8 and 15, or those --threads lists (the
// first is what the gains are against).
std::vector<int> timedCounts = {1, 2, 4, 8, 15};

// Sorts the couples once, outside the timing, and then times only the walk over that one list for
// each thread count.
void timeWalk(const std::string& name, const std::uint8_t* rgb, int w, int h)
{
    PixelGrid grid;
    RandomStream random;
    buildPixelGrid(rgb, grid, w, h, random, 1);
    const SortedCouples list = sortCouplesForWalks(grid, Connexity::Planar, {}, 2);
    const std::vector<int>& counts = timedCounts;
    // The three minima are kept separately, so they may come from different repetitions.
    struct Best {
        double wall = 1e300, walker = 1e300, process = 1e300;
    };
    std::vector<Best> best(counts.size());
    // The thread counts alternate within each repetition, so a slow spell of the machine does not
    // fall on one count alone.
    for (int rep = 0; rep < 5; ++rep)
        for (std::size_t t = 0; t < std::size(counts); ++t) {
            // Done before the clocks are read, to keep its cost out of the figures.
            resetRegions(grid, 2);
            const auto start = std::chrono::steady_clock::now();
            const double walker = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            const double process = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
            walkSortedCouples(grid, list, 32.0, counts[t]);
            Best& b = best[t];
            b.walker = std::min(b.walker, clockSeconds(CLOCK_THREAD_CPUTIME_ID) - walker);
            // Processor time adds up over all threads, so it can exceed the wall time: four
            // threads busy for 10 ms count as 40 ms.
            b.process = std::min(b.process, clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - process);
            b.wall = std::min(b.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    std::printf("%s %dx%d walk of %zu couples, best of 5 (ms; %d thread%s %.1f ns a couple):\n", name.c_str(), w, h,
                list.count(), counts[0], counts[0] > 1 ? "s" : "", 1e9 * best[0].wall / double(std::max<std::size_t>(list.count(), 1)));
    // Gains divide the first count's time by this one's, so 80 ms against 25 ms prints 3.20x and
    // the first row prints 1.00x.
    for (std::size_t t = 0; t < std::size(counts); ++t)
        std::printf("  %2d threads: wall %7.1f, walking thread cpu %7.1f, all threads cpu %7.1f; gain %.2fx, "
                    "calling thread gain %.2fx (against %d)\n",
                    counts[t], 1e3 * best[t].wall, 1e3 * best[t].walker, 1e3 * best[t].process,
                    best[0].wall / best[t].wall, best[0].walker / best[t].walker, counts[0]);
}

}  // namespace

// Arguments are handled in order and pictures run as they are met, so an option affects only the
// pictures after it.
int main(int argc, char** argv)
{
    bool enlarge = false;
    bool time = false;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--threads") == 0 && a + 1 < argc) {
            timedCounts.clear();
            // Each strtol stops at the comma, which the loop step then skips: "1,4,8" gives 1, 4
            // and 8. Values below 1 are raised to 1.
            for (const char* at = argv[++a]; *at != '\0'; at += *at == ',') {
                char* end = nullptr;
                timedCounts.push_back(std::max(1, static_cast<int>(std::strtol(at, &end, 10))));
                if (end == at)
                    break;
                at = end;
            }
            continue;
        }
        // The character after the two dashes tells the options apart: 'e' for --enlarge, otherwise
        // --time.
        if (std::strcmp(argv[a], "--enlarge") == 0 || std::strcmp(argv[a], "--time") == 0) {
            (argv[a][2] == 'e' ? enlarge : time) = true;
            continue;
        }
        // An unreadable picture ends the whole program; results already printed for earlier ones
        // stand.
        Outcome<DecodedPicture> read = ReadBitmapFile(argv[a]);
        if (!read.ok()) {
            std::fprintf(stderr, "%s: %s\n", argv[a], read.error().c_str());
            return 1;
        }
        // Both functions take the same arguments, so one pointer serves the picture and its
        // enlargements.
        const auto run = time ? timeWalk : study;
        run(argv[a], read->data.data(), read->width, read->height);
        if (enlarge)
            for (int side : {2048, 4096}) {
                // The result is square whatever the picture's proportions, and it must outlive the
                // call below, which gets only a pointer to its pixels.
                const auto big = enlarged(read->data.data(), read->width, read->height, side);
                run(std::string(argv[a]) + " enlarged", big.data(), side, side);
            }
    }
    return 0;
}
