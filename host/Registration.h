/* How the host discovers and registers an effect: the property-list
 * resource it reads before running any code, and the registration entry
 * point with the host's callback.
 */
#ifndef DUSKARA_HOST_REGISTRATION_H
#define DUSKARA_HOST_REGISTRATION_H

#include <stdint.h>

#include "host/Types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Four-character codes in property lists are stored as the little-endian
 * number whose most significant byte is the code's first character. */
#define DUSKARA_FOURCC(a, b, c, d)                                   \
  (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | \
   ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))

/* The property-list resource: Windows resource type name, identifier and
 * language. */
#define DUSKARA_PROPERTY_LIST_TYPE "OVPL"
enum { kPropertyListResourceId = 16000, kPropertyListLanguage = 1033 };

/* On ELF systems the same bytes stand in a section of this name, so a host
 * reads them from the file without loading it. */
#define DUSKARA_PROPERTY_LIST_SECTION "ovpl_16000"

/* The host's vendor code, the same in every property, and its key for the
 * reserved-information property. */
#define DUSKARA_PROPERTY_VENDOR DUSKARA_FOURCC('O', 'r', 'v', 'n')
#define DUSKARA_PROPERTY_KEY_RESERVED DUSKARA_FOURCC('e', 'R', 'S', 'V')

/* Opaque registration context of the host. */
typedef struct RegistrationContext* RegistrationRef;

/* The host's registration callback, called once by the effect. */
typedef ErrorCode (*RegistrationCallback)(RegistrationRef context, const char* effectName,
                                          const char* matchName, const char* categoryKey,
                                          const char* entryPointName, uint32_t kind,
                                          int32_t majorVersion, int32_t minorVersion,
                                          int32_t reservedInfo, const char* supportUrl);

/* The registration entry point. `hostServices` and `reserved` are not read
 * by the effect. */
typedef ErrorCode (*PluginDataEntryFn)(RegistrationRef context, RegistrationCallback callback,
                                       const void* hostServices, const void* reserved);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DUSKARA_HOST_REGISTRATION_H */
