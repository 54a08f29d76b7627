// Shrinking decoded images to a preferred size, and the affine bilinear resampler of BGRA planes
// under it. The still-image worker shrinks each image into a buffer it owns; nothing is shared,
// nothing is allocated.
#pragma once

#include "ImageBGRA32.h"
#include "QORBasicTypes.h"

namespace QOR {

// A BGRA plane: line y starts at data + y * bytesPerRow (the plane is bottom-up like the image,
// which the resampler does not mind: it maps line y to line y').
struct ImagePlane {
  SInt32 width;
  SInt32 height;
  UInt8* data;
  SInt32 bytesPerRow;
};

void InitImagePlane(ImagePlane& outPlane, SInt32 inWidth, SInt32 inHeight, UInt8* inData,
                    SInt32 inBytesPerRow);

struct PointF64 {
  Float64 x;
  Float64 y;
};

struct PointI32 {
  SInt32 x;
  SInt32 y;
};

// (x, y) maps to (m0 x + m2 y + m4, m1 x + m3 y + m5).
struct AffineMap {
  Float64 m[6];
  static PointF64 Apply(const AffineMap& inMap, const PointF64& inPoint);
};

// Each coordinate rounded down (the point must lie within the SInt32 range).
PointI32 FloorPoint(const PointF64& inPoint);

// Adds inWeight times the pixel's red, green, blue and alpha bytes to the four sums (in that
// order).
void AccumulateWeightedPixel(const UInt8* inPixel, Float64 inWeight, Float64 outSums[4]);

// Samples the plane bilinearly at a point into outPixel (blue, green, red, alpha, each weighted
// sum truncated). False, with the pixel unchanged, when the point lies outside the plane.
bool SampleBilinearBGRA32(const ImagePlane& inSource, const PointF64& inPoint, UInt8* outPixel);

// For every destination pixel, row by row from y = 0 and left to right, samples the source at
// map(x, y).
void ResamplePlaneAffine(const ImagePlane& inSource, const ImagePlane& inDestination,
                         const AffineMap& inMap);

// Fills the destination from the source rectangle [x0, x1) x [y0, y1) rotated by inAngle
// (radians) about its centre and scaled to the destination's size; the corner pixels of the
// destination land on the corner pixels of the rectangle. With angle 0 the positions are
// evaluated as x0 + (x * sw) / dw (and likewise for y), so the edges land exactly.
void TransformImageBGRA32(const ImagePlane& inSource, const ImagePlane& inDestination, Float64 inX0,
                          Float64 inY0, Float64 inX1, Float64 inY1, Float64 inAngle);

// The size an image of inWidth x inHeight shrinks to: the longer side (the height for a square)
// takes its preferred size, the aspect is kept and both sides are rounded up (single precision,
// so the leading side may come out one above its preference). False when a side would be below 8
// or the image would not shrink (also for a leading preference of 0 or below).
bool ComputePreferredSize(SInt32 inWidth, SInt32 inHeight, SInt32 inPreferredWidth,
                          SInt32 inPreferredHeight, SInt32* outWidth, SInt32* outHeight);

// Shrinks the source into inBuffer (at least the new width * height * 4 bytes, sized by
// ComputePreferredSize) and makes the destination show it (attached, not owned). False, with the
// destination and the buffer untouched, when nothing is to be done. Source and destination may be
// the same image.
bool DownscaleToPreferredSize(const ImageBGRA32& inSource, ImageBGRA32& outDestination,
                              UInt8* inBuffer, SInt32 inPreferredWidth, SInt32 inPreferredHeight);

}  // namespace QOR
