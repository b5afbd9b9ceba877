// The look rendered over an image in memory: height x width pixels of 3
// or 4 channels of one type, each of the input and the output reached
// through strides of its own in bytes (of a row, a pixel and a channel), so
// that slices, flipped and transposed views render without a copy.
//
// The values go to the effect's kernels as the tool gives a file's values
// to them: 8-bit as they are, 16-bit from 0..65535 to the effect's 0..32768
// and back (cli's pixel maps), float as they are; an image without alpha
// renders with full alpha and keeps none. Work is cut into parts of rows
// and handed out to the pool's threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "parts/PartPool.h"
#include "python/Look.h"

namespace duskara::python {

enum class ValueType { kUint8, kUint16, kFloat32 };

struct Strides {
  std::ptrdiff_t row, pixel, channel;  // in bytes, any sign
};

struct ImageArrays {
  std::size_t height = 0, width = 0;
  int channels = 4;        // 3 or 4; alpha last
  bool blueFirst = false;  // B, G, R(, A): OpenCV's order
  const std::byte* in = nullptr;
  Strides inStrides{};
  std::byte* out = nullptr;  // the same memory as `in`, or none of it
  Strides outStrides{};
};

// Renders `image` with `look` on `pool`. Cannot fail.
void RenderArrays(const ImageArrays& image, ValueType type, const Look& look,
                  parts::PartPool& pool);

// The look's float values at the points of a lattice of `size` points a
// side, point i at `coordinates[i]`: RGB triples with red varying fastest,
// then green, then blue, each point rendered as an opaque float pixel, as
// the tool's LUTs are.
std::vector<float> RenderLattice(const Look& look, const std::vector<float>& coordinates,
                                 parts::PartPool& pool);

}  // namespace duskara::python
