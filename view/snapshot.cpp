#include "view/snapshot.h"

#include <QByteArray>
#include <QDir>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSaveFile>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace qelt {

namespace {

QString failure(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot save the snapshot \"%1\": %2").arg(QDir::toNativeSeparators(path), reason);
}

// Why a write or the final rename failed. A short write (a full disk) leaves Qt without a
// reason of its own, so the system's error, cleared before the call, comes first.
QString writeFailure(const QString& path, const QSaveFile& file, int systemError)
{
    return failure(path, systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError)) : file.errorString());
}

}  // namespace

QString SaveSnapshot(const QString& path)
{
    QOpenGLContext* const context = QOpenGLContext::currentContext();
    if (context == nullptr) {
        return failure(path, QStringLiteral("no OpenGL context is current"));
    }
    QOpenGLFunctions* const gl = context->functions();

    // The viewport's third and fourth values are its width and height.
    GLint viewport[4] = {0, 0, 0, 0};
    gl->glGetIntegerv(GL_VIEWPORT, viewport);
    const int width = viewport[2];
    const int height = viewport[3];
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    std::vector<unsigned char> pixels(rowBytes * static_cast<std::size_t>(height));

    // Written under a temporary name and renamed into place by commit().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return failure(path, file.errorString());
    }

    // Rows come back without padding, bottom row first.
    GLint previousAlignment = 4;
    gl->glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    gl->glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);

    const QByteArray header = QByteArray("P6\n") + QByteArray::number(width) + ' ' + QByteArray::number(height)
                              + QByteArray("\n255\n");
    errno = 0;
    if (file.write(header) != header.size()) {
        return writeFailure(path, file, errno);
    }
    // The file wants the top row first: write the rows in the reverse order of the read.
    for (int row = height - 1; row >= 0; --row) {
        const char* const data = reinterpret_cast<const char*>(pixels.data()) + rowBytes * static_cast<std::size_t>(row);
        errno = 0;
        if (file.write(data, static_cast<qint64>(rowBytes)) != static_cast<qint64>(rowBytes)) {
            return writeFailure(path, file, errno);
        }
    }
    errno = 0;
    if (!file.commit()) {
        return writeFailure(path, file, errno);
    }
    return QString();
}

}  // namespace qelt
