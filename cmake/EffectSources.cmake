# The effect's sources, standard library only.
set(DUSKARA_EFFECT_SOURCES
    entry/Commands.cpp
    entry/MainEntry.cpp
    entry/PropertyList.cpp
    entry/Registration.cpp
    entry/ServiceCache.cpp
    controls/ControlDefinitions.cpp
    controls/ControlEnabling.cpp
    controls/ControlValues.cpp
    render/Planning.cpp
    render/RenderDriver.cpp
    render/ToneKernels.cpp
)
