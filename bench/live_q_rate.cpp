// How many live-Q results the exploration mode shows per second, on synthetic pictures of
// 512, 1024 and 2048 pixels a side. Each result is followed at once by a request with the
// next Q of a sweep (as a slider stepped as soon as the picture changes), so the figure is
// the most distinct results a second the window can show: the run on the worker thread plus
// the copy of the picture, the hand-over and the texture-free display step. The Q sweep is
// that of a slider moving from 16 to 1024 and back. Runs use every core, as the window does.
//
// Then a dragged slider: a request every 16 ms (a new Q each time, as a slider dragged at
// 60 frames a second) for the same time, and the longest and mean wait between the results
// shown while it moves.
//
//   live_q_rate [seconds per size]    (default 10)
#include "tests/support/synthetic_picture.h"
#include "shell/image_commands.h"
#include "view/segment_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace qelt;

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    // No window is shown: the view draws nothing without a context.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("%-6s %10s %12s %14s %10s\n", "side", "results", "results/s", "mean run (ms)", "regions");
    for (const int side : {512, 1024, 2048}) {
        SegmentationSettings settings;
        ImageState state;
        RandomStream random;
        CSegmentView view(settings, state);
        ImageCommands commands(settings, state, random, view);
        const std::vector<std::uint8_t> picture = test::syntheticPicture(side, side);
        loadPicture(state, side, side, ImageBuffer(picture.begin(), picture.end()));
        int step = 0;
        double runSeconds = 0;
        QElapsedTimer clock;
        // Q from 16 to 1024 and back in steps of 2^(1/10).
        auto nextQ = [&step] {
            const int phase = step++ % 120;
            return std::exp2(4.0 + (phase < 60 ? phase : 120 - phase) / 10.0);
        };
        QObject::connect(&commands, &ImageCommands::resultChanged, &app, [&] {
            runSeconds += commands.lastRun()->seconds;
            if (clock.elapsed() < seconds * 1000) {
                settings.q = nextQ();
                commands.requestLiveRun();
            } else {
                app.quit();
            }
        });
        settings.q = nextQ();
        clock.start();
        commands.requestLiveRun();
        app.exec();
        const double elapsed = clock.elapsed() / 1000.0;
        const int shown = commands.liveRunsShown();
        std::printf("%-6d %10d %12.2f %14.1f %10d\n", side, shown, shown / elapsed, 1000.0 * runSeconds / shown,
                    commands.lastRun()->result.regionCount);
        std::fflush(stdout);
    }
    std::printf("\n%-6s %10s %16s %16s\n", "side", "shown", "longest gap (s)", "mean gap (s)");
    for (const int side : {512, 1024, 2048}) {
        SegmentationSettings settings;
        ImageState state;
        RandomStream random;
        CSegmentView view(settings, state);
        ImageCommands commands(settings, state, random, view);
        const std::vector<std::uint8_t> picture = test::syntheticPicture(side, side);
        loadPicture(state, side, side, ImageBuffer(picture.begin(), picture.end()));
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        int shown = 0;
        QObject::connect(&commands, &ImageCommands::resultChanged, &app, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
            ++shown;
        });
        int step = 0;
        QTimer drag;
        drag.setInterval(16);
        QObject::connect(&drag, &QTimer::timeout, &app, [&] {
            if (clock.elapsed() >= seconds * 1000) {
                drag.stop();
                app.quit();
                return;
            }
            settings.q = std::exp2(4.0 + (step++ % 600) / 100.0);
            commands.requestLiveRun();
        });
        clock.start();
        drag.start();
        app.exec();
        std::printf("%-6d %10d %16.3f %16.3f\n", side, shown, longest / 1000.0, shown > 0 ? last / 1000.0 / shown : 0.0);
        std::fflush(stdout);
        // What the drag left running finishes before the next size.
        while (commands.liveRunPending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return 0;
}
