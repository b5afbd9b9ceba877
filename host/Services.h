/* The host's service broker and the services the effect borrows through it.
 *
 * A service is acquired by name and version and released under the same
 * pair. The broker's operations take no context: the host knows from the
 * calling thread which command they belong to.
 */
#ifndef DUSKARA_HOST_SERVICES_H
#define DUSKARA_HOST_SERVICES_H

#include <stdint.h>

#include "host/Records.h"
#include "host/Types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ServiceBroker {
  /* Gives 0 and a non-null table in *service, or an error code. */
  ErrorCode (*acquire)(const char* name, int32_t version, const void** service);
  ErrorCode (*release)(const char* name, int32_t version);
} ServiceBroker;

/* Names and versions of the services. */
#define DUSKARA_SERVICE_CONTROL_UI "Orvane Control UI Service"
#define DUSKARA_SERVICE_COLOR_CONTROL "Orvane Color Control Service"
#define DUSKARA_SERVICE_BUFFER "Orvane Pixel Buffer Service"
#define DUSKARA_SERVICE_ITERATE_8 "Orvane Iterate8 Service"
#define DUSKARA_SERVICE_ITERATE_16 "Orvane Iterate16 Service"
#define DUSKARA_SERVICE_ITERATE_F32 "Orvane IterateFloat Service"
enum {
  kServiceControlUiVersion = 2,
  kServiceColorControlVersion = 1,
  kServiceBufferVersion = 2,
  kServiceIterateVersion = 1
};

/* Control-UI service, version 2. */
typedef struct ControlUiServiceTable {
  /* Shows the control as the copy's UI flags say. */
  ErrorCode (*updateControlUi)(EffectRef ref, int32_t index, const ControlRecord* copy);
} ControlUiServiceTable;

/* Colour-control service, version 1. */
typedef struct ColorControlServiceTable {
  /* The colour control's value as float colour; `record` is a checked-out one. */
  ErrorCode (*getFloatColor)(EffectRef ref, const ControlRecord* record, PixelF32* color);
} ColorControlServiceTable;

/* Buffer service, version 2. */
typedef struct BufferServiceTable {
  ErrorCode (*getRowBytes)(const PixelBuffer* buffer, int32_t* rowBytes);
  ErrorCode (*getBaseAddress)(const PixelBuffer* buffer, void** data);
  ErrorCode (*getPixelFormat)(const PixelBuffer* buffer, PixelFormat* format);
} BufferServiceTable;

/* Per-pixel callbacks of the iteration services: `in` and `out` are the
 * pixels at (x, y) of the source and the destination. */
typedef ErrorCode (*PixelCallback8)(void* job, int32_t x, int32_t y, const Pixel8* in, Pixel8* out);
typedef ErrorCode (*PixelCallback16)(void* job, int32_t x, int32_t y, const Pixel16* in,
                                     Pixel16* out);
typedef ErrorCode (*PixelCallbackF32)(void* job, int32_t x, int32_t y, const PixelF32* in,
                                      PixelF32* out);

/* Iteration services, version 1: call `callback` for every pixel of `area`,
 * reporting progress from progressBase to progressFinal. The effect always
 * passes an area and its callbacks always give 0; what a host does with a
 * null area or a failing callback is its own (the stand-in host iterates
 * the destination's extent, and stops at the first non-zero result and
 * returns it). */
typedef struct IterationService8Table {
  ErrorCode (*iterate)(const HostInput* input, int32_t progressBase, int32_t progressFinal,
                       const PixelBuffer* source, const Rect* area, void* job,
                       PixelCallback8 callback, PixelBuffer* destination);
} IterationService8Table;

typedef struct IterationService16Table {
  ErrorCode (*iterate)(const HostInput* input, int32_t progressBase, int32_t progressFinal,
                       const PixelBuffer* source, const Rect* area, void* job,
                       PixelCallback16 callback, PixelBuffer* destination);
} IterationService16Table;

typedef struct IterationServiceF32Table {
  ErrorCode (*iterate)(const HostInput* input, int32_t progressBase, int32_t progressFinal,
                       const PixelBuffer* source, const Rect* area, void* job,
                       PixelCallbackF32 callback, PixelBuffer* destination);
} IterationServiceF32Table;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DUSKARA_HOST_SERVICES_H */
