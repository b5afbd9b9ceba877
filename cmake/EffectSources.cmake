# The core's sources: the tone arithmetic and the control table, which the
# effect and the frei0r filter share. Standard library only; the rest of
# the core is headers.
set(DUSKARA_CORE_SOURCES
    core/ToneKernels.cpp
    core/ToneRows.cpp
)

# The effect's sources, standard library only.
set(DUSKARA_EFFECT_SOURCES
    entry/Commands.cpp
    entry/MainEntry.cpp
    description/PropertyList.cpp
    entry/Registration.cpp
    command/ServiceCache.cpp
    controls/ControlDefinitions.cpp
    controls/ControlEnabling.cpp
    controls/ControlValues.cpp
    render/Planning.cpp
    render/RenderDriver.cpp
)
