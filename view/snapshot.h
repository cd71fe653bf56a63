#pragma once

#include "base/outcome.h"

#include <QString>

namespace qelt {

// Writes what the current OpenGL context's viewport shows into `path` as a binary PPM (P6):
// the viewport's whole area, top row first. The context must be current, with the frame to
// save in its bound framebuffer. An existing file is replaced; a failed save leaves any
// earlier file as it was and no partial file behind.
// A failure's message names the path and the reason.
Outcome<> SaveSnapshot(const QString& path);

}  // namespace qelt
