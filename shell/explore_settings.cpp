/*
 * Restores and stores a few view options in an INI file, under keys of the group "explore".
 * Reading starts from a default record and reports no errors; writing stores every field and
 * returns a failure when the file cannot be written. Both functions spell out the same key names
 * and colour words, so a change in one needs the same change in the other.
 */
#include "shell/explore_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace qelt {

ExploreSettings readExploreSettings(const QString& path)
{
    ExploreSettings kept;
    // Only a regular file is read: anything else standing there keeps the defaults.
    const QFileInfo info(path);
    if (!info.isFile())
        return kept;
    const QSettings store(path, QSettings::IniFormat);
    kept.boundaries = store.value(QStringLiteral("explore/boundaries"), kept.boundaries).toBool();
    const int opacity = store.value(QStringLiteral("explore/boundaryOpacity"), kept.boundaryOpacity).toInt();
    if (opacity >= 0 && opacity <= 100)
        kept.boundaryOpacity = opacity;
    kept.holdNoise = store.value(QStringLiteral("explore/holdNoise"), kept.holdNoise).toBool();
    // Text that is no number converts to 0, which the range test would accept, so this flag is
    // tested as well. Reading 64 bits shows a value such as 4294967297 as out of range, where a
    // direct cast would wrap it to 1.
    bool seedRead = false;
    const qlonglong seed = store.value(QStringLiteral("explore/noiseSeed"), kept.noiseSeed).toLongLong(&seedRead);
    if (seedRead && seed >= 0 && seed <= 2147483647)
        kept.noiseSeed = static_cast<std::uint32_t>(seed);
    // An absent or unknown word, and "output" too, matches no branch and leaves the default.
    const QString colours = store.value(QStringLiteral("explore/colours")).toString();
    if (colours == QLatin1String("mean"))
        kept.colours = RegionColours::Mean;
    else if (colours == QLatin1String("labels"))
        kept.colours = RegionColours::Labels;
    else if (colours == QLatin1String("size"))
        kept.colours = RegionColours::Size;
    kept.scaleBar = store.value(QStringLiteral("explore/scaleBar"), kept.scaleBar).toBool();
    kept.inspectorShown = store.value(QStringLiteral("explore/inspector"), kept.inspectorShown).toBool();
    return kept;
}

Outcome<> writeExploreSettings(const QString& path, const ExploreSettings& settings)
{
    QDir().mkpath(QFileInfo(path).path());
    QSettings store(path, QSettings::IniFormat);
    store.setValue(QStringLiteral("explore/boundaries"), settings.boundaries);
    store.setValue(QStringLiteral("explore/boundaryOpacity"), settings.boundaryOpacity);
    store.setValue(QStringLiteral("explore/holdNoise"), settings.holdNoise);
    store.setValue(QStringLiteral("explore/noiseSeed"), static_cast<qlonglong>(settings.noiseSeed));
    const char* colours = settings.colours == RegionColours::Mean     ? "mean"
                          : settings.colours == RegionColours::Labels ? "labels"
                          : settings.colours == RegionColours::Size   ? "size"
                                                                      : "output";
    store.setValue(QStringLiteral("explore/colours"), QString::fromLatin1(colours));
    store.setValue(QStringLiteral("explore/scaleBar"), settings.scaleBar);
    store.setValue(QStringLiteral("explore/inspector"), settings.inspectorShown);
    // setValue may only hold the changes in memory; sync writes them now, so that status() below
    // tells how the write went.
    store.sync();
    if (store.status() != QSettings::NoError)
        return Failure{QFile::encodeName(path).toStdString() + ": the settings could not be written"};
    return {};
}

}  // namespace qelt
