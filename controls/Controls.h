// The effect's controls: their definitions and the enabling of
// the colour controls by tone mode. Value reading is in
// ControlValues.h.
//
// None of these throws except where said; the host's codes come back
// unchanged.
#pragma once

#include "core/ControlSet.h"
#include "entry/RenderContext.h"
#include "host/Records.h"

namespace duskara {

/// DefineControls: adds the seven controls in index order, each with
/// insertion index -1, then sets the control count to 8. Raises
/// kErrorUnavailable, adding nothing, when the host gave no add-control
/// callback. The first non-zero
/// result of the add-control callback is returned at once; the controls
/// after it are not added and the count is left alone.
ErrorCode RegisterControls(HostInput& hostInput, HostOutput& hostOutput);

/// ControlChanged and RefreshControls: greys out the colour controls that
/// the tone mode in the control array's Tones record does not use and
/// enables the others, all five in index order, every time. Stops at the
/// first update that fails and returns its code; other modes than 1, 2, 3
/// and 5 send nothing. Raises kErrorUnavailable when the control-UI service
/// cannot be had, or when a record it reads is a null entry of the array.
/// Reads nothing of HostOutput.
ErrorCode UpdateColorControls(RenderContext& context);

/// Sends the host a copy of the control's record with bit 0x20 of its UI
/// flags cleared (enabled) or set (greyed out); gives the service's result.
/// The record in the control array is never written. Raises
/// kErrorUnavailable when the control-UI service cannot be had or the array
/// lacks the record.
ErrorCode EnableControl(RenderContext& context, ControlIndex index);
ErrorCode DisableControl(RenderContext& context, ControlIndex index);

}  // namespace duskara
