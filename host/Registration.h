/* How the host discovers and registers an effect: the property-list
 * resource it reads before running any code, and the registration entry
 * point with the host's callback.
 */
#ifndef DUSKARA_HOST_REGISTRATION_H
#define DUSKARA_HOST_REGISTRATION_H

/* The property list's place in the library. The resource compiler reads
 * this part too (RC_INVOKED), so the resource is declared from the same
 * macros the host looks it up by.
 *
 * Windows: a resource of the custom type OVPL (a bare name, as the resource
 * compiler wants it), identifier 16000, language 1033 (English, United
 * States). ELF: the same bytes as the whole content of the section
 * "ovpl_16000", so a host reads them from the file without loading it. */
#define DUSKARA_STRINGIFY_(x) #x
#define DUSKARA_STRINGIFY(x) DUSKARA_STRINGIFY_(x)
#define DUSKARA_PROPERTY_LIST_TYPE_NAME OVPL
#define DUSKARA_PROPERTY_LIST_TYPE DUSKARA_STRINGIFY(DUSKARA_PROPERTY_LIST_TYPE_NAME)
#define DUSKARA_PROPERTY_LIST_ID 16000
#define DUSKARA_PROPERTY_LIST_LANGUAGE_PRIMARY 0x09 /* English */
#define DUSKARA_PROPERTY_LIST_LANGUAGE_SUB 0x01     /* United States */
#define DUSKARA_PROPERTY_LIST_SECTION "ovpl_16000"

#ifndef RC_INVOKED

#include <stdint.h>

#include "host/Types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kPropertyListResourceId = DUSKARA_PROPERTY_LIST_ID,
  kPropertyListLanguage =
      (DUSKARA_PROPERTY_LIST_LANGUAGE_SUB << 10) | DUSKARA_PROPERTY_LIST_LANGUAGE_PRIMARY
};

/* Four-character codes in property lists are stored as the little-endian
 * number whose most significant byte is the code's first character, so the
 * file holds the characters in reverse order. */
#define DUSKARA_FOURCC(a, b, c, d)                                   \
  (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | \
   ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))

/* The host's vendor code, the same in every property, and its key for the
 * reserved-information property. */
#define DUSKARA_PROPERTY_VENDOR DUSKARA_FOURCC('O', 'r', 'v', 'n')
#define DUSKARA_PROPERTY_KEY_RESERVED DUSKARA_FOURCC('e', 'R', 'S', 'V')

/* The property keys, in the order the list holds them. */
#define DUSKARA_PROPERTY_KEY_KIND DUSKARA_FOURCC('k', 'i', 'n', 'd')
#define DUSKARA_PROPERTY_KEY_NAME DUSKARA_FOURCC('n', 'a', 'm', 'e')
#define DUSKARA_PROPERTY_KEY_CATEGORY DUSKARA_FOURCC('c', 'a', 't', 'g')
#define DUSKARA_PROPERTY_KEY_ENTRY_X64 DUSKARA_FOURCC('8', '6', '6', '4')
#define DUSKARA_PROPERTY_KEY_LIST_VERSION DUSKARA_FOURCC('e', 'P', 'V', 'R')
#define DUSKARA_PROPERTY_KEY_INTERFACE_VERSION DUSKARA_FOURCC('e', 'S', 'V', 'R')
#define DUSKARA_PROPERTY_KEY_VERSION DUSKARA_FOURCC('e', 'V', 'E', 'R')
#define DUSKARA_PROPERTY_KEY_INFO_FLAGS DUSKARA_FOURCC('e', 'I', 'N', 'F')
#define DUSKARA_PROPERTY_KEY_FLAGS DUSKARA_FOURCC('e', 'G', 'L', 'O')
#define DUSKARA_PROPERTY_KEY_FLAGS2 DUSKARA_FOURCC('e', 'G', 'L', '2')
#define DUSKARA_PROPERTY_KEY_MATCH_NAME DUSKARA_FOURCC('e', 'M', 'N', 'A')
#define DUSKARA_PROPERTY_KEY_SUPPORT_URL DUSKARA_FOURCC('e', 'U', 'R', 'L')

/* The kind of library that is an effect. */
#define DUSKARA_PROPERTY_KIND_EFFECT DUSKARA_FOURCC('e', 'F', 'K', 'T')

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

#endif /* RC_INVOKED */

#endif /* DUSKARA_HOST_REGISTRATION_H */
