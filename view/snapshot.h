#pragma once

#include <QString>

namespace qelt {

// Writes what the current OpenGL context's viewport shows into `path` as a binary PPM (P6):
// the viewport's whole area, top row first. The context must be current, with the frame to
// save in its bound framebuffer. An existing file is replaced; a failed save leaves any
// earlier file as it was and no partial file behind.
// Returns an empty string on success, else a message naming the path and the reason.
QString SaveSnapshot(const QString& path);

}  // namespace qelt
