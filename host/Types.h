/* The host's basic types as the effect sees them: error codes, commands,
 * pixels, rectangles, pixel buffers and pixel-format codes.
 *
 * Plain C declarations, shared by the effect and the stand-in host. Every
 * layout here is fixed: the host and the effect are built separately and
 * meet only through these records. Fields the effect does not use are ours
 * to choose; they are documented where they appear.
 */
#ifndef DUSKARA_HOST_TYPES_H
#define DUSKARA_HOST_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes: 32-bit signed. Codes the host's callbacks give pass through
 * the effect unchanged, so any value may appear. */
typedef int32_t ErrorCode;
enum {
  kErrorSuccess = 0,
  kErrorOutOfMemory = 4,
  kErrorUnavailable = 516 /* a host service, the broker or a usable format is missing */
};

/* Commands of the effect's entry point. Sent as a 32-bit number. */
typedef int32_t HostCommand;
enum {
  kCommandDescribe = 0,
  kCommandStartup = 1,
  kCommandDefineControls = 4,
  kCommandRenderFrame = 11,
  kCommandControlChanged = 13,
  kCommandRefreshControls = 14,
  kCommandPlanRender = 23,
  kCommandRenderPlanned = 24
};

/* Pixels: channel order alpha, red, green, blue in memory. */
typedef struct Pixel8 {
  uint8_t alpha, red, green, blue; /* 255 is full */
} Pixel8;

typedef struct Pixel16 {
  uint16_t alpha, red, green, blue; /* 32768 is full, not 65535 */
} Pixel16;

typedef struct PixelF32 {
  float alpha, red, green, blue; /* 1.0 is full; values outside 0..1 occur */
} PixelF32;

/* A rectangle; empty when left >= right or top >= bottom. */
typedef struct Rect {
  int32_t left, top, right, bottom;
} Rect;

/* Pixel formats: four-character codes held as 32-bit numbers whose lowest
 * byte is the code's first character, so the bytes spell the code in memory
 * order. */
typedef uint32_t PixelFormat;
#define DUSKARA_FOURCC_MEMORY(a, b, c, d)                                                    \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
   ((uint32_t)(uint8_t)(d) << 24))
enum {
  kPixelFormatArgb8 = 0x62677261,   /* "argb", 8-bit */
  kPixelFormatArgb16 = 0x3631766F,  /* "ov16", 16-bit */
  kPixelFormatArgbF32 = 0x3233766F, /* "ov32", 32-bit float */
  kPixelFormatUnknown = 0x66646162  /* "badf", not yet determined */
};

/* Flags word of a pixel buffer. */
enum { kPixelBufferDeep = 0x1 /* 16 bits per channel */ };

/* The host's pixel buffer, its fields in the host's order: flags, first
 * pixel, row bytes, width, height, extent. The effect reads only `flags` and
 * `extent`; the host's services use the rest. Row y starts at
 * data + y * rowBytes. */
typedef struct PixelBuffer {
  int32_t flags;    /* kPixelBufferDeep */
  void* data;       /* first pixel (x 0, y 0) */
  int32_t rowBytes; /* bytes from one row to the next */
  int32_t width;
  int32_t height;
  Rect extent;            /* the pixels worth computing */
  uint32_t hostMagic;     /* host-private: marks buffers the host made */
  PixelFormat hostFormat; /* host-private: what the host's buffer service answers */
} PixelBuffer;

/* The host's handle for one effect instance; opaque to the effect. */
typedef struct EffectInstance* EffectRef;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DUSKARA_HOST_TYPES_H */
