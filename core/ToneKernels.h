// The per-pixel tone kernels and the interpolation they share.
//
// Each kernel has the form of the host's per-pixel callback: `job` is a
// read-only ToneJob of the kernel's depth, x and y are unused, `in` and `out`
// are different pixels. A kernel maps the input's luminance onto the job's
// ramp, replaces red, green and blue by the ramp's colour there (the blending
// kernels then move that part of the way back toward the input) and copies
// alpha unchanged, in float bit for bit. Kernels cannot fail: they always
// return 0, and they may run on several threads at once over one job.
//
// The arithmetic is single precision with every operation rounded on its own,
// and results are exact to the bit; the effect is built with
// -ffp-contract=off so that the compiler keeps it that way. Integer channels
// are truncated toward zero and keep their low 8 or 16 bits.
//
// The job must have one of the four ramp shapes (ToneRampShape8/16/F32 of 1,
// 2, 3 or 5 stops, with the stops filled up to entry stopCount). Given that,
// every input bit pattern is safe, not-a-number and infinities included, and
// so is every blend amount. An integer interpolation treats not-a-number as
// 0 (no move) and holds its amount only where some channel pair would have
// no 32-bit value: beyond +-8421503 at 8-bit, which no 32-bit 16.16 slider
// value reaches (so 8-bit blends are exactly the formula for every Blend a
// host can hold), and beyond +-32767.498046875 at 16-bit, which the lowest
// slider values pass. The float kernels use every amount as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ToneJob.h"
#include "host/Types.h"

namespace duskara {

// Red, green and blue moved from `from` toward `to` by `amount`, per channel
// float(b - a) * amount + float(a), truncated; alpha is `from`'s. The amount
// is held within the depth's limit first (+-8421503 at 8-bit,
// +-32767.498046875 at 16-bit), and not-a-number counts as 0.
Pixel8 LerpPixel8(const Pixel8& from, const Pixel8& to, float amount);
Pixel16 LerpPixel16(const Pixel16& from, const Pixel16& to, float amount);
// Per channel (b - a) * amount + a, not truncated; alpha is `from`'s bits.
PixelF32 LerpPixelF32(const PixelF32& from, const PixelF32& to, float amount);

// Plain kernels: `job` is a ToneJob of the depth; its blend amount is not read.
ErrorCode ToneKernel8(void* job, int32_t x, int32_t y, const Pixel8* in, Pixel8* out);
ErrorCode ToneKernel16(void* job, int32_t x, int32_t y, const Pixel16* in, Pixel16* out);
ErrorCode ToneKernelF32(void* job, int32_t x, int32_t y, const PixelF32* in, PixelF32* out);

// Blending kernels: the plain result, then moved toward `in` by the job's
// blend amount.
ErrorCode ToneBlendKernel8(void* job, int32_t x, int32_t y, const Pixel8* in, Pixel8* out);
ErrorCode ToneBlendKernel16(void* job, int32_t x, int32_t y, const Pixel16* in, Pixel16* out);
ErrorCode ToneBlendKernelF32(void* job, int32_t x, int32_t y, const PixelF32* in, PixelF32* out);

// The plain and the blending 8-bit kernel over `count` pixels of a row, for
// front ends that own their loop: the same results, bit for bit, as the
// per-pixel kernels, many pixels at a time. `in` and `out` may be the same
// array; each pixel is read before it is written.
void ToneRow8(const ToneJob8& job, const Pixel8* in, Pixel8* out, std::size_t count);
void ToneBlendRow8(const ToneJob8& job, const Pixel8* in, Pixel8* out, std::size_t count);
// The same over pixels of four bytes red, green, blue, alpha in memory (as
// frei0r frames have them), read and written in that order.
void ToneRowRgba8(const ToneJob8& job, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t count);
void ToneBlendRowRgba8(const ToneJob8& job, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t count);

}  // namespace duskara
