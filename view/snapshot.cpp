#include "view/snapshot.h"

#include "base/atomic_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cstddef>
#include <vector>

namespace qelt {

namespace {

Failure failure(const QString& path, const QString& reason)
{
    return Failure{QStringLiteral("Cannot save the snapshot \"%1\": %2").arg(QDir::toNativeSeparators(path), reason).toStdString()};
}

}  // namespace

Outcome<> SaveSnapshot(const QString& path)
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
    AtomicFile file;
    if (!file.open(QFile::encodeName(path).toStdString())) {
        return failure(path, QString::fromLocal8Bit(file.reason().c_str()));
    }

    // Rows come back without padding, bottom row first.
    GLint previousAlignment = 4;
    gl->glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    gl->glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);

    const QByteArray header = QByteArray("P6\n") + QByteArray::number(width) + ' ' + QByteArray::number(height)
                              + QByteArray("\n255\n");
    // The file wants the top row first: write the rows in the reverse order of the read.
    bool written = file.write(header.constData(), static_cast<std::size_t>(header.size()));
    for (int row = height - 1; written && row >= 0; --row) {
        written = file.write(pixels.data() + rowBytes * static_cast<std::size_t>(row), rowBytes);
    }
    if (!written || !file.commit()) {
        return failure(path, QString::fromLocal8Bit(file.reason().c_str()));
    }
    return {};
}

}  // namespace qelt
