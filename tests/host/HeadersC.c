/* The host interface must stay plain C: this file compiles every header as
 * C and pins the codes that are spelled as numbers. */
#include <stddef.h>

#include "host/Records.h"
#include "host/Registration.h"
#include "host/Services.h"
#include "host/Types.h"

_Static_assert(kPixelFormatArgb8 == DUSKARA_FOURCC_MEMORY('a', 'r', 'g', 'b'), "argb");
_Static_assert(kPixelFormatArgb16 == DUSKARA_FOURCC_MEMORY('o', 'v', '1', '6'), "ov16");
_Static_assert(kPixelFormatArgbF32 == DUSKARA_FOURCC_MEMORY('o', 'v', '3', '2'), "ov32");
_Static_assert(kPixelFormatUnknown == DUSKARA_FOURCC_MEMORY('b', 'a', 'd', 'f'), "badf");
_Static_assert(kPixelFormatUnknown == 0x66646162, "badf as a number");
_Static_assert(DUSKARA_FOURCC('e', 'F', 'K', 'T') == 0x65464B54, "kind");
_Static_assert(sizeof(Pixel8) == 4 && sizeof(Pixel16) == 8 && sizeof(PixelF32) == 16, "pixels");
_Static_assert(offsetof(Pixel8, alpha) == 0 && offsetof(Pixel8, blue) == 3, "argb order");
_Static_assert(offsetof(ControlRecord, name) == 16, "record layout");
_Static_assert(sizeof(((HostOutput*)0)->message) == 256, "message field");
/* The buffer's fields in the host's order, which the effect and the host share. */
_Static_assert(offsetof(PixelBuffer, flags) == 0 &&
                   offsetof(PixelBuffer, flags) < offsetof(PixelBuffer, data) &&
                   offsetof(PixelBuffer, data) < offsetof(PixelBuffer, rowBytes) &&
                   offsetof(PixelBuffer, rowBytes) < offsetof(PixelBuffer, width) &&
                   offsetof(PixelBuffer, width) < offsetof(PixelBuffer, height) &&
                   offsetof(PixelBuffer, height) < offsetof(PixelBuffer, extent),
               "pixel buffer order");

int DuskaraHostHeadersAreC(void) { return (int)sizeof(HostInput); }
