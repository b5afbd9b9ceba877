/* The host's per-call records as the effect sees them: control records, the
 * input and output records of every command, the utility table and the
 * planning records.
 *
 * Plain C declarations shared by the effect and the stand-in host. Fields
 * marked "not read by the effect" complete the layout; the stand-in host
 * fills them with sensible values.
 */
#ifndef DUSKARA_HOST_RECORDS_H
#define DUSKARA_HOST_RECORDS_H

#include <stdint.h>

#include "host/Types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ServiceBroker;

/* ---- Controls ---------------------------------------------------------- */

/* Control kinds. */
enum {
  kControlKindLayer = 0,
  kControlKindFixedSlider = 2,
  kControlKindColor = 5,
  kControlKindPopup = 7
};

/* UI flags of a control record. */
enum { kControlUiDisabled = 0x20 /* shown greyed out */ };

/* Flags of a control record. */
enum { kControlFlagSupervised = 0x40 /* the host sends ControlChanged */ };

/* Display flags of a fixed-point slider. */
enum { kSliderDisplayPercent = 0x1 };

enum { kControlNameSize = 32, kSliderTextSize = 32 };

typedef struct PopupValue {
  int32_t value; /* current choice, 1-based */
  int16_t choiceCount;
  int16_t defaultChoice;
  const char* choices; /* entries separated by '|'; lives as long as the library */
} PopupValue;

typedef struct ColorValue {
  Pixel8 value;
  Pixel8 defaultValue;
} ColorValue;

/* Fixed-point numbers are 16.16, 65536 is 1.0. */
typedef struct FixedSliderValue {
  int32_t value;
  char valueText[kSliderTextSize];
  char description[kSliderTextSize];
  int32_t validMin;
  int32_t validMax;
  int32_t sliderMin;
  int32_t sliderMax;
  int32_t defaultValue;
  int16_t precision;     /* decimal places shown */
  uint16_t displayFlags; /* kSliderDisplayPercent */
} FixedSliderValue;

typedef union ControlValue {
  PixelBuffer layer; /* the input layer's pixels (kind kControlKindLayer) */
  PopupValue popup;
  ColorValue color;
  FixedSliderValue fixedSlider;
} ControlValue;

typedef struct ControlRecord {
  int32_t id;      /* the identifier the host stores in projects */
  int32_t uiFlags; /* kControlUiDisabled */
  int16_t uiWidth;
  int16_t uiHeight;
  int32_t kind;                /* kControlKind... */
  char name[kControlNameSize]; /* zero-terminated, at most 31 characters */
  int32_t flags;               /* kControlFlagSupervised */
  ControlValue value;
} ControlRecord;

/* ---- Callbacks and utilities -------------------------------------------- */

/* Fills `record` with the control's value at the given time. */
typedef ErrorCode (*CheckoutControlFn)(EffectRef ref, int32_t index, int32_t time, int32_t timeStep,
                                       int32_t timeScale, ControlRecord* record);
/* Closes a check-out; `record` is the one the check-out filled. */
typedef ErrorCode (*CheckinControlFn)(EffectRef ref, ControlRecord* record);
/* Appends a control when `index` is -1; the host copies what it keeps. */
typedef ErrorCode (*AddControlFn)(EffectRef ref, int32_t index, const ControlRecord* record);

/* Copies `source` into `destination`; null rectangles mean whole buffers. */
typedef ErrorCode (*BufferCopyFn)(EffectRef ref, const PixelBuffer* source,
                                  PixelBuffer* destination, const Rect* sourceRect,
                                  const Rect* destinationRect);
/* printf rules; no size is given, so the destination must be large enough. */
typedef int (*FormattedPrintFn)(char* destination, const char* format, ...);

typedef struct UtilityTable {
  BufferCopyFn bufferCopy;
  FormattedPrintFn formattedPrint;
} UtilityTable;

/* ---- Command records --------------------------------------------------- */

typedef struct HostInput {
  CheckoutControlFn checkoutControl;
  CheckinControlFn checkinControl;
  AddControlFn addControl;
  const UtilityTable* utilities;
  EffectRef effectRef;
  int16_t majorVersion; /* the host's effect interface version */
  int16_t minorVersion;
  int32_t currentTime; /* the three passed on unchanged to the host's check-outs */
  int32_t timeStep;
  int32_t timeScale;
  struct ServiceBroker* broker; /* may be null */
} HostInput;

enum { kHostMessageSize = 256 };

/* The command's reply record. Nothing in it is promised to outlast the
 * command: a host may hand every command a fresh one. */
typedef struct HostOutput {
  uint32_t versionWord;
  uint32_t flags;
  uint32_t flags2;
  /* Set by the effect in DefineControls, for the host: the input layer and
   * the controls. */
  int32_t controlCount;
  char message[kHostMessageSize];
} HostOutput;

/* ---- Planning ---------------------------------------------------------- */

typedef struct RenderRequest {
  Rect rect;                        /* the wanted part of the output */
  int32_t field;                    /* not read by the effect */
  int32_t channelMask;              /* not read by the effect */
  uint8_t preserveTransparentColor; /* keep the colour of fully transparent pixels */
  uint8_t reserved[3];
  int32_t quality; /* not read by the effect */
} RenderRequest;

typedef struct CheckoutResult {
  Rect resultRect;    /* what the host will provide */
  Rect maxResultRect; /* what it could provide */
  int32_t originX;    /* not read by the effect */
  int32_t originY;    /* not read by the effect */
} CheckoutResult;

typedef struct PlanOutput {
  Rect resultRect;
  Rect maxResultRect;
  int32_t solid;    /* not touched by the effect */
  int32_t reserved; /* not touched by the effect */
} PlanOutput;

typedef struct PlanningInput {
  RenderRequest request;
  int32_t bitDepth; /* not read by the effect */
  int32_t reserved;
} PlanningInput;

typedef ErrorCode (*LayerCheckoutFn)(EffectRef ref, int32_t layerIndex, int32_t checkoutId,
                                     const RenderRequest* request, int32_t time, int32_t timeStep,
                                     int32_t timeScale, CheckoutResult* result);
/* Not used by the effect; answers the request stored for a check-out id. */
typedef ErrorCode (*CheckoutInfoFn)(EffectRef ref, int32_t checkoutId, RenderRequest* request);

typedef struct PlanningCallbacks {
  LayerCheckoutFn layerCheckout;
  CheckoutInfoFn checkoutInfo;
} PlanningCallbacks;

typedef struct PlanningRecord {
  const PlanningInput* input;
  PlanOutput* output;
  const PlanningCallbacks* callbacks;
} PlanningRecord;

typedef ErrorCode (*InputCheckoutFn)(EffectRef ref, int32_t checkoutId, PixelBuffer** buffer);
/* Never called by the effect. */
typedef ErrorCode (*InputCheckinFn)(EffectRef ref, int32_t checkoutId);
typedef ErrorCode (*OutputCheckoutFn)(EffectRef ref, PixelBuffer** buffer);

typedef struct PlannedRenderCallbacks {
  InputCheckoutFn inputCheckout;
  InputCheckinFn inputCheckin;
  OutputCheckoutFn outputCheckout;
} PlannedRenderCallbacks;

typedef struct PlannedRenderRecord {
  void* hostData; /* not read by the effect */
  const PlannedRenderCallbacks* callbacks;
} PlannedRenderRecord;

/* ---- The command entry ------------------------------------------------- */

/* `controls` has the input layer at index 0; `output` is given for
 * RenderFrame and RenderPlanned; `extra` is the PlanningRecord of
 * PlanRender and the PlannedRenderRecord of RenderPlanned. */
typedef ErrorCode (*MainEntryFn)(HostCommand command, HostInput* input, HostOutput* output,
                                 ControlRecord** controls, PixelBuffer* outputBuffer, void* extra);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DUSKARA_HOST_RECORDS_H */
