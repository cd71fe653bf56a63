#pragma once

#include "engine/pixel_grid.h"
#include "base/progress.h"
#include "engine/random_stream.h"

namespace qelt {

// One draw of the stream scaled into [0, 1); the largest value, from 32767, lies just below 1.
double uniformRandom(RandomStream& random);

// A normal value of the given mean and deviation. Values come in pairs: the second of each
// pair is kept in the stream (haveKept, kept) without mean or deviation and returned, scaled
// by the arguments of that later call, at the next call, in this run or a later one.
float gaussianRandom(float mean, float deviation, RandomStream& random);

// The three noise models. Each prints its message, then visits the pixels in row-major
// order, changes the working colour of the pixels it hits and sets every pixel's sums to
// its working colour. The picture the grid was built from is never touched.

// percent of the pixels become a random grey level.
void addTransmissionNoise(PixelGrid& grid, int percent, RandomStream& random, const ProgressSink& progress);
// percent of the pixels become black or white.
void addSaltPepperNoise(PixelGrid& grid, int percent, RandomStream& random, const ProgressSink& progress);
// Every channel of every pixel moves by a normal value, truncated and held to -128..128.
void addNormalNoise(PixelGrid& grid, float mean, float deviation, RandomStream& random, const ProgressSink& progress);

}  // namespace qelt
